#include "client2/match_poller.hpp"

#include "client2/log.hpp"
#include "vesk_lib/session.hpp"

namespace {

// A poll that finds another write under way waits this long rather than behind it, so that
// the reader's thread never waits for the driver's writes.
constexpr std::chrono::milliseconds kBusyRetry{1};

}  // namespace

MatchPoller::MatchPoller(net::WsClient& conn, const vesk::Uuid& id, SessionValues& values,
                         Clock::duration period, Clock::time_point start)
    : conn_(conn), id_(id), values_(values), period_(period), start_(start),
      due_(start + period) {}

MatchPoller::Clock::time_point MatchPoller::next_tick_after(Clock::time_point now) const {
  if (now < start_) return start_ + period_;
  return start_ + ((now - start_) / period_ + 1) * period_;
}

std::optional<MatchPoller::Clock::time_point> MatchPoller::deadline(Clock::time_point now) {
  // Only this thread's messages change the match, so it is known here before any wait.
  const bool knows_match = !values_.matchID.load().is_nil();
  if (!knows_match) {
    knew_match_ = false;
    return std::nullopt;
  }
  // The ticks that fell due while no match was known found nothing to poll.
  if (!knew_match_ && due_ <= now) due_ = next_tick_after(now);
  knew_match_ = true;
  return due_;
}

std::optional<std::string> MatchPoller::poll(Clock::time_point now) {
  if (now < due_) return std::nullopt;
  const vesk::Uuid match = values_.matchID.load();
  if (match.is_nil()) return std::nullopt;
  // The same text for every poll of a match: made once.
  if (poll_text_.empty() || poll_match_ != match) {
    vesk::SessionCommand c;
    c.ID = id_;
    c.MatchID = match;
    c.Command = "poll";
    poll_text_ = vesk::to_json(c);
    poll_match_ = match;
  }
  std::optional<net::Error> written;
  const bool open = values_.polls.pass([&] { written = conn_.write_text_if_free(poll_text_); });
  if (open && !written) {
    due_ = now + kBusyRetry;
    return std::nullopt;
  }
  due_ = next_tick_after(now);
  if (written && *written) return applog::printe("Error writing to websocket:", written->text);
  return std::nullopt;
}
