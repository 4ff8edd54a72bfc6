/*
 * Decides from a host, a port and the environment whether to dial directly or through a proxy; no
 * connection is opened here. choose_route tests for a loopback host, then for a proxy value, then
 * the exception list, and parses the proxy value last. Exceptions and proxy values share the
 * splitting of host and port. A value that fails to parse sets err and gives a default route,
 * whose kind is direct, so a caller has to look at err before the route.
 */
#include "net/proxy.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include "net/host.hpp"
#include "net/quote.hpp"

namespace net {
namespace {

namespace ip = boost::asio::ip;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The first of the names whose value is set and not empty.
std::optional<std::string> first_set(const EnvLookup& env, const char* upper, const char* low) {
  for (const char* name : {upper, low}) {
    if (auto value = env(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

bool is_loopback(std::string_view host) {
  if (lower(host) == "localhost") return true;
  const auto address = ip_literal(host);
  if (!address) return false;
  if (address->is_v6() && address->to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address->to_v6()).is_loopback();
  return address->is_loopback();
}

std::optional<std::uint16_t> parse_port(std::string_view digits) {
  // At most five digits keep value below 100000, so it cannot overflow. Zero passes here;
  // parse_proxy refuses it itself.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes %XX escapes, as user names and passwords in URLs carry them.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is kept as it stands, so "50%" is unchanged, while
    // "%40" gives 4 * 16 + 0 = 64, an '@'.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; false when the form is none of them.
bool split_host_port(std::string_view text, std::string& host, std::string& port) {
  port.clear();
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(text.substr(1, close - 1));
    const auto rest = text.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = std::string(rest.substr(1));
    return true;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    host = std::string(text);
    return true;
  }
  // With a second colon and no brackets the whole text is the host and port stays empty:
  // "fe80::1:80" has no port, "[fe80::1]:80" has port 80.
  if (text.find(':', colon + 1) != std::string_view::npos) {
    host = std::string(text);  // a bare IPv6 address
    return true;
  }
  host = std::string(text.substr(0, colon));
  port = std::string(text.substr(colon + 1));
  return true;
}

// Parses "[scheme://][user[:password]@]host[:port][/...]".
ProxyRoute parse_proxy(std::string_view value, Error& err) {
  ProxyRoute route;
  std::string scheme = "http";
  if (const auto sep = value.find("://"); sep != std::string_view::npos) {
    scheme = lower(value.substr(0, sep));
    value.remove_prefix(sep + 3);
  }
  if (scheme == "http") {
    route.kind = ProxyRoute::Kind::http_connect;
  } else if (scheme == "socks5") {
    route.kind = ProxyRoute::Kind::socks5;
  } else {
    err.text = "proxy: unsupported scheme " + quote(scheme);
    return {};
  }
  // Cut before the search for '@', so that one in a path does not count as the end of the
  // credentials. A slash in a password therefore has to be written as %2F.
  value = value.substr(0, value.find_first_of("/?#"));
  // The last '@' ends the credentials and the first ':' in them ends the user name, so a password
  // may contain either character unescaped.
  if (const auto at = value.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = value.substr(0, at);
    const auto colon = userinfo.find(':');
    route.auth = true;
    route.user = percent_decode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) route.password = percent_decode(userinfo.substr(colon + 1));
    value.remove_prefix(at + 1);
  }
  std::string port;
  if (!split_host_port(value, route.host, port) || route.host.empty()) {
    err.text = "proxy: invalid address " + quote(value);
    return {};
  }
  const auto number = port.empty() ? std::optional<std::uint16_t>(
                                         route.kind == ProxyRoute::Kind::socks5 ? 1080 : 80)
                                   : parse_port(port);
  if (!number || *number == 0) {
    err.text = "proxy: invalid port " + quote(port);
    return {};
  }
  route.port = *number;
  return route;
}

// One NO_PROXY entry, already trimmed and in lower case, against an unbracketed host.
bool entry_matches(std::string_view entry, const std::string& host, std::uint16_t port) {
  const auto address = ip_literal(host);
  if (entry.find('/') != std::string_view::npos) {
    boost::system::error_code ec;
    if (!address) return false;
    if (address->is_v4()) {
      const auto net4 = ip::make_network_v4(entry, ec);
      return !ec && net4.canonical() == ip::network_v4(address->to_v4(), net4.prefix_length()).canonical();
    }
    const auto net6 = ip::make_network_v6(entry, ec);
    return !ec && net6.canonical() ==
                      ip::network_v6(address->to_v6(), net6.prefix_length()).canonical();
  }
  std::string name, entry_port;
  if (!split_host_port(entry, name, entry_port) || name.empty()) return false;
  // An unreadable port parses to nullopt, which differs from any real port, so such an entry
  // matches nothing.
  if (!entry_port.empty() && parse_port(entry_port) != std::optional<std::uint16_t>(port))
    return false;
  if (const auto entry_address = ip_literal(name)) return address && *address == *entry_address;
  // "*.example.com" passes through both erasures and ends as "example.com", so all three spellings
  // cover the domain and its subdomains. The dot added back in the suffix test keeps
  // "badexample.com" out.
  if (name.starts_with("*.")) name.erase(0, 1);
  if (name.starts_with(".")) name.erase(0, 1);
  return host == name || (host.size() > name.size() && host.ends_with("." + name));
}

}  // namespace

bool no_proxy_matches(std::string_view no_proxy, std::string_view host, std::uint16_t port) {
  const std::string bare = lower(unbracket(host));
  while (!no_proxy.empty()) {
    const auto comma = no_proxy.find(',');
    const std::string entry = lower(trim(no_proxy.substr(0, comma)));
    // Moves past the entry before it is tested; after the last one the view is empty, which ends
    // the loop.
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entry_matches(entry, bare, port)) return true;
  }
  return false;
}

ProxyRoute choose_route(std::string_view host, std::uint16_t port, const EnvLookup& env,
                        Error& err) {
  if (is_loopback(host)) return {};
  const auto proxy = first_set(env, "HTTP_PROXY", "http_proxy");
  if (!proxy) return {};
  // Consulted before the proxy value is parsed, so a malformed proxy causes no error for an
  // excepted host.
  if (const auto no_proxy = first_set(env, "NO_PROXY", "no_proxy");
      no_proxy && no_proxy_matches(*no_proxy, host, port))
    return {};
  return parse_proxy(*proxy, err);
}

std::optional<std::string> process_env(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

}  // namespace net
