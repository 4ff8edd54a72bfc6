// The two-second poll of the current match. It is written on the response interpreter's
// thread, between its reads: the poll's answer wakes that thread anyway, so a poll costs one
// wake-up of one thread, as it would a client that writes and then reads. A timer on another
// thread would cost a second one, each as dear as the poll's whole work.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "client2/hub.hpp"
#include "net/ws_client.hpp"
#include "vesk_lib/util.hpp"

class MatchPoller {
 public:
  using Clock = std::chrono::steady_clock;

  // Polls fall due at start + k * period, as a ticker started at `start` would fire.
  MatchPoller(net::WsClient& conn, const vesk::Uuid& id, SessionValues& values,
              Clock::duration period, Clock::time_point start);

  // Before each wait for a message: when it must end for the next poll, or nullopt while no
  // match is known. Ticks that passed while none was known were taken and did nothing.
  std::optional<Clock::time_point> deadline(Clock::time_point now);
  // After a wait that ended without a message: writes the poll if one is due. Room is kept
  // for one undelivered tick: however many fell due meanwhile, one poll goes out. Returns
  // the log line's text when the write failed, which ends the session.
  std::optional<std::string> poll(Clock::time_point now);

 private:
  Clock::time_point next_tick_after(Clock::time_point now) const;

  net::WsClient& conn_;
  const vesk::Uuid id_;
  SessionValues& values_;
  const Clock::duration period_;
  const Clock::time_point start_;
  Clock::time_point due_;
  bool knew_match_ = false;
  vesk::Uuid poll_match_;
  std::string poll_text_;
};
