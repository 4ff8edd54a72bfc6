#include "client2/silence_watch.hpp"

#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// When the watch must look again: while a notice shows, at each whole second of silence (the
// count moves on, and a frame that came is noticed within a second); otherwise at the next
// threshold, measured from the last arrival. Arrivals move that mark without waking anyone:
// a wake-up that finds the mark moved just sleeps again.
Clock::time_point next_look(Clock::time_point last, Clock::time_point now, bool shown,
                            const SilenceTimings& t) {
  if (shown) return now + (std::chrono::seconds(1) - (now - last) % std::chrono::seconds(1));
  if (now - last < t.ping_after) return last + t.ping_after;
  return last + t.notice_after;
}

}  // namespace

std::string silence_notice(Clock::duration quiet) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(quiet).count();
  return "No answer from the server for " + std::to_string(seconds) + " s";
}

boost::asio::awaitable<void> watch_silence(net::Connection& conn, UIContainer& container,
                                           SessionValues& values, SilenceTimings timings) {
  Clock::time_point last = Clock::now();
  conn.set_activity_handler([&last] { last = Clock::now(); });
  std::optional<Clock::time_point> pinged_after;  // the arrival a ping was sent after
  bool shown = false;
  rendezvous::Select ends;
  ends.signal(values.done);
  ends.signal(values.ended);
  for (;;) {
    const auto now = Clock::now();
    const auto quiet = now - last;
    if (quiet >= timings.ping_after && pinged_after != last) {
      conn.ping();
      pinged_after = last;
    }
    if (quiet >= timings.notice_after) {
      co_await container.Notice.send(silence_notice(quiet));
      shown = true;
    } else if (shown) {
      co_await container.Notice.send(std::string());
      shown = false;
    }
    if (co_await ends.wait_until(next_look(last, Clock::now(), shown, timings)) !=
        rendezvous::Select::timed_out)
      break;
  }
  // The session's end is shown next; a notice still up is covered by it.
  conn.set_activity_handler({});
}
