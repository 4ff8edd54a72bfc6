// Whether a dial goes straight to the server or through a proxy named in the environment.
// A pure decision over (host, port, environment), so that every rule can be checked in a table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/ws_client.hpp"

namespace net {

struct ProxyRoute {
  enum class Kind { direct, http_connect, socks5 };
  Kind kind = Kind::direct;
  std::string host;  // the proxy's host, without IPv6 brackets
  std::uint16_t port = 0;
  bool auth = false;  // user and password were given in the proxy's URL
  std::string user;
  std::string password;
  bool operator==(const ProxyRoute&) const = default;
};

// HTTP_PROXY (else http_proxy) names the proxy, NO_PROXY (else no_proxy) the exceptions; an
// empty value counts as unset. "localhost" and loopback literals always go direct. A proxy
// value without a scheme is an "http" one. Sets err for a proxy value that cannot be used.
ProxyRoute choose_route(std::string_view host, std::uint16_t port, const EnvLookup& env,
                        Error& err);

// Whether a NO_PROXY list excludes host (brackets optional) at port from the proxy.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host, std::uint16_t port);

// The process environment, as an EnvLookup.
std::optional<std::string> process_env(const std::string& name);

}  // namespace net
