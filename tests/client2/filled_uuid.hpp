// A UUID whose 16 bytes are all `fill`: easy to tell apart in a test's expectations.
#pragma once

#include <cstdint>

#include "vesk_lib/util.hpp"

inline vesk::Uuid make_uuid(std::uint8_t fill) {
  vesk::Uuid u;
  u.bytes.fill(fill);
  return u;
}
