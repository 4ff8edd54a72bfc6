// The bot's player, without the connection: server messages in, commands to send out.
//
// It keeps at most one request in flight and reads each answer as the reply to it, so a state
// fetched before its own last move never drives a decision. "update"s that arrive meanwhile
// are remembered and answered with one state request once the line is free. Polls go out
// beside that line: their answers are "update" or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/bot_mind.hpp"
#include "vesk_lib/session.hpp"

namespace vesk::server {

class Bot {
 public:
  using Log = std::function<void(const std::string&)>;
  // mind: the level it plays at, fed every state the server sends this side.
  Bot(Uuid me, Log log, Mind mind = Mind()) : me_(me), log_(std::move(log)), mind_(std::move(mind)) {}

  std::vector<SessionCommand> start();
  std::vector<SessionCommand> on_message(const SessionCommandResult& message);
  // A poll of the match, once one is known and until the bot leaves; none before or after.
  std::vector<SessionCommand> poll() const;
  // The run cannot go on for a reason outside the game (a silent server): logs why.
  void give_up(std::string why);

  // The server said "left": nothing more will come that matters.
  bool done() const { return done_; }
  // The text that ended the game ("Sentinal wins" or "Scourge wins"), empty if none came.
  const std::string& outcome() const { return outcome_; }
  // Why the game could not go on; empty while all is well.
  const std::string& failure() const { return failure_; }

 private:
  enum class Waiting { nothing, found, joined, ready, state, move, end_turn, left };

  void handle(const SessionCommandResult& message, std::vector<SessionCommand>& out);
  void on_state(const SessionCommandResult& message, std::vector<SessionCommand>& out);
  void on_error(std::vector<SessionCommand>& out);
  void give_up(std::string why, std::vector<SessionCommand>& out);
  SessionCommand session(std::string word) const;
  SessionCommand game(std::string type, std::string text) const;
  void send_leave(std::vector<SessionCommand>& out);

  Uuid me_;
  Log log_;
  Mind mind_;
  Uuid match_;
  std::int64_t side_ = 0;
  Waiting waiting_ = Waiting::nothing;
  bool dirty_ = false;
  int errors_in_row_ = 0;
  bool started_ = false;  // the game has begun: from then on an opponent's leaving ends it
  bool done_ = false;
  std::string outcome_;
  std::string failure_;
};

}  // namespace vesk::server
