/*
 * Turns level words into the enum and back; the match is exact, so "Easy" or an empty word gives
 * nullopt, not the default level.
 */
#include "server/bot_level.hpp"

namespace vesk::server {

std::optional<Level> parse_level(std::string_view word) {
  if (word == "easy") return Level::easy;
  if (word == "normal") return Level::normal;
  if (word == "hard") return Level::hard;
  return std::nullopt;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::easy: return "easy";
    case Level::normal: return "normal";
    case Level::hard: return "hard";
  }
  return "normal";
}

}  // namespace vesk::server
