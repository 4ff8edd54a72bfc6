// What counts as a host in a "ws://" URL built from the command line: a host name, an IPv4
// address or a bracketed IPv6 address. Anything else would change the meaning of the URL,
// the request line or the Host header, so it never gets that far.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace net {

// Labels of letters, digits, "-" and "_", joined by "." (a final "." allowed); an IPv4
// address is such a name too.
bool is_host_name(std::string_view host);

// A host name or "[" + IPv6 address + "]".
bool is_valid_host(std::string_view host);

// An IPv6 address given bare ("::1", "fe80::1%lo") in brackets, as a URL must have it;
// any other host as it is.
std::string bracket_bare_ipv6(std::string_view host);

// The host without the brackets of an IPv6 literal: what the resolver is given.
std::string unbracket(std::string_view host);

// The address when host (brackets optional around IPv6) is an IP literal.
std::optional<boost::asio::ip::address> ip_literal(std::string_view host);

}  // namespace net
