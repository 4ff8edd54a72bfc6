// Shared bits of the record tests: fixture files and the nil UUID text.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vesk::testing {

inline constexpr const char* kNil = "00000000-0000-0000-0000-000000000000";

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VESK_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Replaces each "@" with the nil UUID text, to keep expected messages short.
inline std::string nils(std::string text) {
  for (auto pos = text.find('@'); pos != std::string::npos; pos = text.find('@', pos))
    text.replace(pos, 1, kNil);
  return text;
}

}  // namespace vesk::testing
