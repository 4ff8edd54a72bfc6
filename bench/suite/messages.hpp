// The server messages the harnesses send, written by the records library itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vesk_lib/game_view.hpp"
#include "vesk_lib/session.hpp"

namespace bench {

// The state of state_message.
vesk::GameView state_view(std::int64_t life, std::int64_t enemy_life, std::int64_t step);

// A "played" state result for player 1: a board of six cards and a hand of five; life and
// enemy life as given, and two board cells whose powers follow step.
std::string state_message(std::int64_t life, std::int64_t enemy_life, std::int64_t step);
// "found" with a fixed match id, so the client starts polling.
std::string found_message();
// "update": the state changed, so a client holding one asks for it.
std::string update_message();
// The answer to a poll when nothing changed.
std::string empty_message();

// A real state from a file (one of the records benchmark's), read once; empty when it does
// not read or holds no player. grown_to adds copies of its hand's cards until the message is
// at least that many bytes.
std::optional<vesk::SessionCommandResult> state_from_file(const std::string& path, std::size_t grown_to = 0);
// That state again with the player's life set, so that the status pane shows it.
std::string with_life(vesk::SessionCommandResult state, std::int64_t life);

// The status pane's first line for a state of that life.
std::string life_line(std::int64_t life);

}  // namespace bench
