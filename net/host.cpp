/*
 * Checks and rewrites host text without a lookup: bracketed text must parse as IPv6, anything else
 * must pass the label rules. A bare IPv6 address needs its brackets before validation, because the
 * label rules reject colons. Parse failures come back through error codes, not exceptions.
 */
#include "net/host.hpp"

namespace net {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_bracketed(std::string_view host) {
  return host.size() >= 2 && host.front() == '[' && host.back() == ']';
}

}  // namespace

bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 254) return false;
  if (host.back() == '.') host.remove_suffix(1);
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (!is_label_char(c) || ++label > 63) {
      return false;
    }
  }
  // Zero here means the last label is empty: "." is stripped to nothing, and "a.." still ends in a
  // dot after losing one.
  return label > 0;
}

bool is_valid_host(std::string_view host) {
  if (is_bracketed(host)) {
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
    return !ec;
  }
  return is_host_name(host);
}

std::string bracket_bare_ipv6(std::string_view host) {
  if (host.find(':') == std::string_view::npos || is_bracketed(host)) return std::string(host);
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(host), ec);
  // Text such as "name:80" has a colon but does not parse, so it stays unbracketed and
  // is_valid_host rejects it.
  if (ec) return std::string(host);
  std::string out(1, '[');
  out.append(host);
  out += ']';
  return out;
}

std::string unbracket(std::string_view host) {
  if (is_bracketed(host)) host = host.substr(1, host.size() - 2);
  return std::string(host);
}

std::optional<boost::asio::ip::address> ip_literal(std::string_view host) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(unbracket(host), ec);
  if (ec) return std::nullopt;
  return address;
}

}  // namespace net
