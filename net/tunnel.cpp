#include "net/tunnel.hpp"

#include <array>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>

#include "net/host.hpp"

namespace net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Makes each operation return its error code in a tuple instead of throwing, so failures can
// become Error values.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxReplyHeader = 16 * 1024;

Error io_failure(const error_code& ec) { return {"proxy: " + dial_error_text(ec)}; }

asio::awaitable<Error> send(TcpStream& stream, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), kNoThrow);
  co_return ec ? io_failure(ec) : Error{};
}

asio::awaitable<Error> receive(TcpStream& stream, std::uint8_t* data,
                               std::size_t size) {
  auto [ec, n] = co_await asio::async_read(stream, asio::buffer(data, size), kNoThrow);
  co_return ec ? io_failure(ec) : Error{};
}

// Reads the reply header a byte at a time, so that nothing after it is consumed.
asio::awaitable<Error> read_reply_header(TcpStream& stream, std::string& header) {
  while (!header.ends_with("\r\n\r\n")) {
    if (header.size() >= kMaxReplyHeader) co_return Error{"proxy: reply header too long"};
    char c = 0;
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(&c, 1), kNoThrow);
    if (ec) co_return io_failure(ec);
    header += c;
  }
  co_return Error{};
}

// "HTTP/1.1 200 Connection established" gives an empty error; others their status and reason.
Error check_status_line(std::string_view line) {
  const auto blank = line.find(' ');
  if (!line.starts_with("HTTP/") || blank == std::string_view::npos)
    return {"proxy: malformed reply"};
  const auto status = line.substr(blank + 1);
  if (status.size() >= 3 && status[0] == '2' && status.substr(1, 2).find_first_not_of("0123456789") ==
                                                    std::string_view::npos)
    return {};
  return {"proxy: " + std::string(status)};
}

std::string_view socks5_reply_text(std::uint8_t code) {
  // Indexed by the reply code, so the order matters; "succeeded" holds place 0 although the caller
  // asks only about nonzero codes.
  static constexpr std::array<std::string_view, 9> kTexts{
      "succeeded",
      "general SOCKS server failure",
      "connection not allowed by ruleset",
      "network unreachable",
      "host unreachable",
      "connection refused",
      "TTL expired",
      "command not supported",
      "address type not supported",
  };
  return code < kTexts.size() ? kTexts[code] : std::string_view("unknown reply");
}

asio::awaitable<Error> socks5_authenticate(TcpStream& stream,
                                           const ProxyRoute& proxy) {
  const std::vector<std::uint8_t> offer = proxy.auth ? std::vector<std::uint8_t>{5, 2, 0, 2}
                                                     : std::vector<std::uint8_t>{5, 1, 0};
  std::array<std::uint8_t, 2> choice{};
  if (auto err = co_await send(stream, {reinterpret_cast<const char*>(offer.data()), offer.size()}))
    co_return err;
  if (auto err = co_await receive(stream, choice.data(), choice.size())) co_return err;
  if (choice[0] != 5) co_return Error{"socks5: unexpected protocol version " + std::to_string(choice[0])};
  if (choice[1] == 0) co_return Error{};
  if (choice[1] != 2 || !proxy.auth) co_return Error{"socks5: no acceptable authentication methods"};
  if (proxy.user.size() > 255 || proxy.password.size() > 255)
    co_return Error{"socks5: user name or password too long"};
  std::string request{1, static_cast<char>(proxy.user.size())};
  request += proxy.user;
  request += static_cast<char>(proxy.password.size());
  request += proxy.password;
  if (auto err = co_await send(stream, request)) co_return err;
  if (auto err = co_await receive(stream, choice.data(), choice.size())) co_return err;
  if (choice[1] != 0) co_return Error{"socks5: username/password authentication failed"};
  co_return Error{};
}

// ATYP and address: the name for the proxy to resolve, or the bytes of an IP literal.
Error socks5_address(std::string_view host, std::string& out) {
  if (const auto address = ip_literal(host)) {
    if (address->is_v4()) {
      out += '\x01';
      for (auto b : address->to_v4().to_bytes()) out += static_cast<char>(b);
    } else {
      out += '\x04';
      for (auto b : address->to_v6().to_bytes()) out += static_cast<char>(b);
    }
    return {};
  }
  if (host.size() > 255) return {"socks5: host name too long"};
  // A length byte precedes the name: "game.test" goes out as 03 09 and nine characters.
  out += '\x03';
  out += static_cast<char>(host.size());
  out += host;
  return {};
}

// The reply's bound address is of no use here but must be read off the stream.
asio::awaitable<Error> socks5_skip_bound_address(TcpStream& stream,
                                                 std::uint8_t atyp) {
  std::array<std::uint8_t, 256 + 2> rest{};
  std::size_t size = 0;
  if (atyp == 1) {
    size = 4 + 2;
  } else if (atyp == 4) {
    size = 16 + 2;
  } else if (atyp == 3) {
    if (auto err = co_await receive(stream, rest.data(), 1)) co_return err;
    size = std::size_t{rest[0]} + 2;
  } else {
    co_return Error{"socks5: unknown address type " + std::to_string(atyp)};
  }
  co_return co_await receive(stream, rest.data(), size);
}

}  // namespace

std::string dial_error_text(const error_code& ec) {
  if (ec == boost::beast::error::timeout) return "i/o timeout";
  return ec.message();
}

asio::awaitable<Error> http_connect_tunnel(TcpStream& stream,
                                           const ProxyRoute& proxy, std::string_view host,
                                           std::uint16_t port) {
  const std::string authority = std::string(host) + ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (proxy.auth)
    request += "Proxy-Authorization: Basic " + base64(proxy.user + ":" + proxy.password) + "\r\n";
  request += "\r\n";
  if (auto err = co_await send(stream, request)) co_return err;
  std::string header;
  if (auto err = co_await read_reply_header(stream, header)) co_return err;
  co_return check_status_line(std::string_view(header).substr(0, header.find("\r\n")));
}

asio::awaitable<Error> socks5_tunnel(TcpStream& stream, const ProxyRoute& proxy,
                                     std::string_view host, std::uint16_t port) {
  if (auto err = co_await socks5_authenticate(stream, proxy)) co_return err;
  std::string request{5, 1, 0};
  if (auto err = socks5_address(unbracket(host), request)) co_return err;
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  if (auto err = co_await send(stream, request)) co_return err;
  std::array<std::uint8_t, 4> reply{};
  if (auto err = co_await receive(stream, reply.data(), reply.size())) co_return err;
  if (reply[0] != 5) co_return Error{"socks5: unexpected protocol version " + std::to_string(reply[0])};
  if (reply[1] != 0) co_return Error{"socks5: " + std::string(socks5_reply_text(reply[1]))};
  co_return co_await socks5_skip_bound_address(stream, reply[3]);
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = 0;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t j = 0; j < 3; ++j)
      group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    // n input bytes give n + 1 digits and '=' fills the rest. "M" makes the group 0x4d0000, whose
    // first digits are 19 and 16, so the result is "TQ==".
    for (std::size_t j = 0; j < 4; ++j)
      out += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3f] : '=';
  }
  return out;
}

}  // namespace net
