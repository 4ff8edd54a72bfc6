// How well the bot plays: "easy" for a first game, "normal" the plain plan, "hard" looks ahead.
#pragma once

#include <optional>
#include <string_view>

namespace vesk::server {

enum class Level { easy, normal, hard };

inline constexpr Level kDefaultLevel = Level::normal;

std::optional<Level> parse_level(std::string_view word);
std::string_view level_name(Level level);

}  // namespace vesk::server
