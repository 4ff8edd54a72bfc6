#include "vesk_lib/json_surrogates.hpp"

#include <cstring>

namespace vesk::json_surrogates {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at pos, or -1 when there is none there.
long unit_at(std::string_view s, std::size_t pos) {
  if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    int v = hex_value(s[i]);
    if (v < 0) return -1;
    unit = unit << 4 | v;
  }
  return unit;
}

bool high(long unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool low(long unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

}  // namespace

bool mend(std::string_view json, std::string& out) {
  bool mended = false;
  std::size_t pos = 0;
  while (true) {
    const void* hit = std::memchr(json.data() + pos, '\\', json.size() - pos);
    if (!hit) return mended;
    pos = static_cast<std::size_t>(static_cast<const char*>(hit) - json.data());
    const long unit = unit_at(json, pos);
    if (high(unit) && low(unit_at(json, pos + 6))) {
      pos += 12;
      continue;
    }
    if (high(unit) || low(unit)) {
      if (!mended) out.assign(json);
      mended = true;
      out.replace(pos, 6, "\\ufffd");
      pos += 6;
      continue;
    }
    // Any other escape is two characters or more; skipping two keeps "\\" from pairing up
    // with what follows.
    pos += 2;
    if (pos >= json.size()) return mended;
  }
}

}  // namespace vesk::json_surrogates
