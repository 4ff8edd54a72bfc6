// The direct dial's TCP connect over a name's addresses (the "Happy Eyeballs" of RFC 8305): a
// network that silently drops one family's packets must not hold up the other. Attempts
// start one after the other, a few hundred milliseconds apart or at once when the last one
// failed, and run side by side; the first to connect wins and the rest are closed.
#pragma once

#include <chrono>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace net {

// IPv6 and IPv4 addresses taking turns, IPv6 first; each family keeps the resolver's order
// (its preference among them).
std::vector<boost::asio::ip::tcp::endpoint> interleave_by_family(
    const std::vector<boost::asio::ip::tcp::endpoint>& endpoints);

struct Connected {
  boost::asio::ip::tcp::socket socket;  // open and connected when ec is clear
  boost::system::error_code ec;         // the last attempt's failure, or beast's timeout
};

// Connects to the first of `endpoints` (tried in this order) that answers by `deadline`. A
// new attempt starts `attempt_delay` after the last one began, or at once when an attempt
// fails, while the earlier ones go on waiting. Returns once every losing attempt is closed
// and its completion has run.
boost::asio::awaitable<Connected> connect_first(
    boost::asio::any_io_executor ex, std::vector<boost::asio::ip::tcp::endpoint> endpoints,
    std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds attempt_delay);

}  // namespace net
