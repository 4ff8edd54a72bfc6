// A scripted server played from the test's own thread: each step that waits for the client
// runs beside the loop (Loop::beside), so the client's tasks go on meanwhile. Steps that only
// send never wait long and run here directly.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "session_hub.hpp"
#include "support/ws_peer.hpp"
#include "wire_json.hpp"

namespace sessiontest {

class PeerSide {
 public:
  PeerSide(Loop& loop, peer::Server& server) : loop_(loop), server_(server) {}

  bool accept() {
    return loop_.beside([this] { return server_.accept_and_handshake(); });
  }
  std::optional<std::string> read_text(std::chrono::milliseconds guard = peer::kGuard) {
    return loop_.beside([this, guard] { return server_.read_text(guard); });
  }
  std::optional<peer::Frame> read_frame(std::chrono::milliseconds guard = peer::kGuard) {
    return loop_.beside([this, guard] { return server_.read_frame(guard); });
  }
  bool quiet_for(std::chrono::milliseconds d) {
    return loop_.beside([this, d] { return server_.quiet_for(d); });
  }
  bool hung_up(std::chrono::milliseconds guard = peer::kGuard) {
    return loop_.beside([this, guard] { return server_.hung_up(guard); });
  }
  // True once the client has closed the connection, whatever it sent before.
  bool drained_to_hang_up() {
    return loop_.beside([this] {
      while (server_.read_frame()) {
      }
      return server_.hung_up(std::chrono::milliseconds(0));
    });
  }
  // The next message that is not a poll; polls already on their way are skipped.
  std::optional<std::string> read_past_polls() {
    for (;;) {
      auto text = read_text();
      if (!text || wire::command_of(text) != "poll") return text;
    }
  }
  // How many messages come within d.
  int count_within(std::chrono::milliseconds d) {
    return loop_.beside([this, d] {
      const auto until = peer::Clock::now() + d;
      int n = 0;
      for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - peer::Clock::now());
        if (left.count() <= 0 || !server_.read_text(left)) return n;
        ++n;
      }
    });
  }

  bool send_text(const std::string& payload) { return server_.send_text(payload); }
  peer::Server& server() { return server_; }

 private:
  Loop& loop_;
  peer::Server& server_;
};

}  // namespace sessiontest
