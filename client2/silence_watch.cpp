#include "client2/silence_watch.hpp"

#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

}  // namespace

std::string silence_notice(Clock::duration quiet) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(quiet).count();
  return "No answer from the server for " + std::to_string(seconds) + " s";
}

asio::awaitable<void> watch_silence(net::Connection& conn, UIContainer& container,
                                    SessionValues& values, SilenceTimings timings) {
  // Idle has a budget (HACKING.md, "The idle budget"): an idle client with a match wakes twice
  // a poll, for the tick and for its answer, and nothing else. A timer here that fires while
  // the server talks, or one moved while it is the next one due, adds wake-ups to every
  // minute of every idle client; ./benchmark's idle and per-poll rows show it.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  Clock::time_point last = Clock::now();
  bool shown = false;
  // Arrivals move the timer on, so a server that talks never wakes the watch; with a notice
  // up, an arrival wakes it at once to take the notice away. Moving the timer costs a turn of
  // the watch, so a flood of messages moves it only when that moves it by more than a fifth of
  // the ping delay. It is moved while it is still far off: a timer moved when it is the next
  // one due leaves a wake-up of the loop behind at its old time (an answered poll every 2 s
  // moves it at every answer, while the next tick is due first).
  conn.set_activity_handler([&] {
    last = Clock::now();
    if (shown)
      timer.expires_at(last);
    else if (last + timings.ping_after - timer.expiry() > timings.ping_after / 5)
      timer.expires_at(last + timings.ping_after);
  });
  std::optional<Clock::time_point> pinged_after;  // the arrival a ping was sent after
  timer.expires_at(last + timings.ping_after);
  for (;;) {
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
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
    if (shown)
      timer.expires_at(now + (second - (now - last) % second));
    else if (quiet < timings.ping_after)
      timer.expires_at(last + timings.ping_after);
    else
      timer.expires_at(last + timings.notice_after);
  }
  // The session's end is shown next; a notice still up is covered by it.
  conn.set_activity_handler({});
}
