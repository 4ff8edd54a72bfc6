// The two ways through a proxy to the game server, each run on a TCP stream already connected
// to the proxy and bounded by the stream's deadline. On success the stream carries the bytes
// of the server's connection, nothing read ahead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include "net/tcp_stream.hpp"

#include "net/proxy.hpp"
#include "net/ws_client.hpp"

namespace net {

// The text of an I/O failure during the dial; the deadline's own text for a time-out.
std::string dial_error_text(const boost::system::error_code& ec);

// An HTTP CONNECT to host:port (host as in the URL, IPv6 bracketed), with Basic
// Proxy-Authorization when the route has a user. A reply other than 2xx fails with
// "proxy: " + the status code and reason, e.g. "proxy: 403 Forbidden".
boost::asio::awaitable<Error> http_connect_tunnel(TcpStream& stream,
                                                  const ProxyRoute& proxy, std::string_view host,
                                                  std::uint16_t port);

// A SOCKS5 CONNECT that hands the host name to the proxy to resolve (an IP literal goes as an
// address), with user/password authentication (RFC 1929) when the route has a user. A refusal
// fails with "socks5: " + the meaning of the reply, e.g. "socks5: connection refused".
boost::asio::awaitable<Error> socks5_tunnel(TcpStream& stream,
                                            const ProxyRoute& proxy, std::string_view host,
                                            std::uint16_t port);

// Standard base64 with padding, for the Basic credentials.
std::string base64(std::string_view bytes);

}  // namespace net
