// One bot over one real connection: dials, plays its game, leaves.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "server/bot.hpp"

namespace vesk::server {

struct BotRun {
  int status = 1;       // 0: the game ended; 1: the connection failed or the game could not go on
  std::string outcome;  // "Sentinal wins" or "Scourge wins" when the game ended
};

struct BotTimes {
  // Polls go out this often once a match is known, so a live server always has something
  // to answer.
  std::chrono::milliseconds poll_every{2'000};
  // No message for this long ends the run with a failure.
  std::chrono::milliseconds silence_limit{30'000};
};

// Errors and moves go to log, one line each; the outcome, when there is one, comes last. mind
// plays the game: its level and its seed.
BotRun run_bot(const std::string& host, std::int64_t port, const Uuid& id, const Bot::Log& log,
               const BotTimes& times = {}, Mind mind = Mind());

}  // namespace vesk::server
