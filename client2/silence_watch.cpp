#include "client2/silence_watch.hpp"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The timer's wait, looked at from a plain handler: a look that finds nothing to do sets the
// timer again itself (look(now) is true then), so the early looks at the poll's ticks cost no
// turn of the watch. Completes, with the timer's error, once a look finds something to do.
template <class Look, class Handler>
struct QuietLooks {
  asio::steady_timer& timer;
  Look& look;
  Handler handler;

  using executor_type = asio::associated_executor_t<Handler, asio::steady_timer::executor_type>;
  executor_type get_executor() const noexcept {
    return asio::get_associated_executor(handler, timer.get_executor());
  }
  using cancellation_slot_type = asio::associated_cancellation_slot_t<Handler>;
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return asio::get_associated_cancellation_slot(handler);
  }

  void operator()(const boost::system::error_code& ec) {
    if (!ec && look(Clock::now())) {
      timer.async_wait(std::move(*this));
      return;
    }
    std::move(handler)(ec);
  }
};

template <class Look, class Token>
auto until_something_to_do(asio::steady_timer& timer, Look& look, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [&timer, &look](auto handler) {
        timer.async_wait(QuietLooks<Look, decltype(handler)>{timer, look, std::move(handler)});
      },
      token);
}

}  // namespace

std::string silence_notice(Clock::duration quiet) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(quiet).count();
  return "No answer from the server for " + std::to_string(seconds) + " s";
}

asio::awaitable<void> watch_silence(net::Connection& conn, UIContainer& container,
                                    SessionValues& values, SilenceTimings timings) {
  // Idle has a budget (HACKING.md, "The idle budget"): an idle client with a match wakes twice
  // a poll, for the tick and for its answer, and nothing else. A timer here that fires while
  // the server talks, or one moved (cancelled) at every answer, adds wake-ups or a turn of the
  // loop to every poll of every idle client; ./benchmark's idle and per-poll rows show it.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  Clock::time_point last = Clock::now();
  bool shown = false;
  // The watch may look early, at any time: what it finds then decides, and it looks again
  // for what is left. While the driver polls it looks at the last poll tick before what it
  // waits for, so that the loop, woken for the tick, serves both. at_tick: the timer is set
  // to such a tick.
  bool at_tick = false;
  const auto look_for = [&](Clock::time_point due, Clock::time_point now) {
    std::optional<Clock::time_point> tick;
    if (values.poll_ticks != nullptr) tick = values.poll_ticks->last_tick_within(now, due);
    at_tick = tick.has_value();
    timer.expires_at(tick ? *tick : due);
  };
  // An arrival only moves what the watch waits for; a look set for a tick stays, and sees
  // it. Otherwise the timer is moved on, so that a server that talks never wakes the watch;
  // moving it costs a turn of the watch (the old wait's abort), so a flood of messages moves
  // it only when that moves it by more than a fifth of the ping delay. With a notice up, an
  // arrival wakes the watch at once to take the notice away.
  conn.set_activity_handler([&] {
    last = Clock::now();
    if (shown) {
      at_tick = false;
      timer.expires_at(last);
    } else if (!at_tick && last + timings.ping_after - timer.expiry() > timings.ping_after / 5) {
      look_for(last + timings.ping_after, last);
    }
  });
  std::optional<Clock::time_point> pinged_after;  // the arrival a ping was sent after
  // A look that finds the silence short of both delays, no notice up and the session going
  // on: the next look is set, and the watch goes on waiting.
  const auto quiet_look = [&](Clock::time_point now) {
    if (shown || values.done.raised() || values.ended.raised()) return false;
    const auto quiet = now - last;
    if (quiet >= timings.ping_after || quiet >= timings.notice_after) return false;
    look_for(last + timings.ping_after, now);
    return true;
  };
  look_for(last + timings.ping_after, last);
  for (;;) {
    co_await until_something_to_do(timer, quiet_look, asio::as_tuple(asio::use_awaitable));
    if (values.done.raised() || values.ended.raised()) break;
    const auto now = Clock::now();
    if (timer.expiry() > now) continue;  // moved on by an arrival meanwhile
    const auto quiet = now - last;
    if (quiet >= timings.ping_after && pinged_after != last) {
      conn.ping();
      pinged_after = last;
    }
    if (quiet >= timings.notice_after) {
      shown = true;
      co_await container.Notice.send(silence_notice(quiet));
    } else if (shown) {
      shown = false;
      co_await container.Notice.send(std::string());
    }
    // While a notice shows, at each whole second of silence: the count moves on.
    const auto second = std::chrono::seconds(1);
    if (shown) {
      at_tick = false;
      timer.expires_at(now + (second - (now - last) % second));
    } else if (quiet < timings.ping_after) {
      look_for(last + timings.ping_after, now);
    } else {
      look_for(last + timings.notice_after, now);
    }
  }
  // The session's end is shown next; a notice still up is covered by it.
  conn.set_activity_handler({});
}
