#include "net/happy_eyeballs.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

namespace net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The attempts under way and what they came to. It lives in the racing coroutine's frame, and
// that coroutine returns only once every completion that refers to it has run.
struct Race {
  explicit Race(const asio::any_io_executor& ex) : wake(ex) {}
  std::vector<tcp::socket> sockets;  // one per attempt begun; room reserved, so never moved
  std::size_t waiting = 0;           // attempts whose completion has not run yet
  std::optional<std::size_t> winner;
  error_code last_failure;
  bool failed_since_last_begun = false;  // the next attempt is due at once
  // The coroutine sleeps on it until the next attempt is due; every completion cuts it short.
  asio::steady_timer wake;
};

void begin_attempt(Race& race, const tcp::endpoint& endpoint) {
  tcp::socket& socket = race.sockets.emplace_back(race.wake.get_executor());
  const std::size_t index = race.sockets.size() - 1;
  ++race.waiting;
  socket.async_connect(endpoint, [&race, index](const error_code& ec) {
    --race.waiting;
    if (!ec && !race.winner) race.winner = index;
    // A loser closed by us says nothing about the network.
    if (ec && ec != asio::error::operation_aborted) {
      race.last_failure = ec;
      race.failed_since_last_begun = true;
    }
    race.wake.cancel();
  });
}

// Closes every attempt but the winner's and waits until their completions have run.
asio::awaitable<void> drop_losers(Race& race) {
  for (std::size_t i = 0; i < race.sockets.size(); ++i) {
    error_code ignored;
    if (i != race.winner && race.sockets[i].is_open()) race.sockets[i].close(ignored);
  }
  while (race.waiting > 0) {
    race.wake.expires_at(Clock::time_point::max());
    co_await race.wake.async_wait(kNoThrow);
  }
}

}  // namespace

std::vector<tcp::endpoint> interleave_by_family(const std::vector<tcp::endpoint>& endpoints) {
  std::vector<tcp::endpoint> v6, v4;
  for (const auto& endpoint : endpoints)
    (endpoint.address().is_v6() ? v6 : v4).push_back(endpoint);
  std::vector<tcp::endpoint> turns;
  turns.reserve(endpoints.size());
  for (std::size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
    if (i < v6.size()) turns.push_back(v6[i]);
    if (i < v4.size()) turns.push_back(v4[i]);
  }
  return turns;
}

asio::awaitable<Connected> connect_first(asio::any_io_executor ex,
                                         std::vector<tcp::endpoint> endpoints,
                                         Clock::time_point deadline,
                                         std::chrono::milliseconds attempt_delay) {
  // The losers' completions must still be awaited after a cancellation from outside.
  co_await asio::this_coro::throw_if_cancelled(false);
  Race race(ex);
  race.sockets.reserve(endpoints.size());
  std::size_t next = 0;
  Clock::time_point last_begun;
  error_code stopped;
  while (!race.winner) {
    const auto now = Clock::now();
    if (now >= deadline) {
      stopped = boost::beast::error::timeout;
      break;
    }
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) {
      stopped = asio::error::operation_aborted;
      break;
    }
    const bool more = next < endpoints.size();
    if (more && (race.waiting == 0 || race.failed_since_last_begun ||
                 now >= last_begun + attempt_delay)) {
      begin_attempt(race, endpoints[next++]);
      last_begun = now;
      race.failed_since_last_begun = false;
      continue;
    }
    if (race.waiting == 0) break;  // every address refused or failed
    race.wake.expires_at(more ? std::min(deadline, last_begun + attempt_delay) : deadline);
    co_await race.wake.async_wait(kNoThrow);
  }
  co_await drop_losers(race);
  Connected result{tcp::socket(ex), {}};
  if (race.winner) {
    result.socket = std::move(race.sockets[*race.winner]);
  } else if (stopped) {
    result.ec = stopped;
  } else {
    result.ec = race.last_failure ? race.last_failure : error_code(asio::error::not_found);
  }
  co_return result;
}

}  // namespace net
