#pragma once

#include <cstdint>

#include "util.hpp"

namespace vesk {

// JSON keys are the field names themselves: "Owner", "Target", "ID". No text form of its own.
struct Effect {
  Uuid Owner;
  Uuid Target;
  std::int64_t ID = 0;
};

}  // namespace vesk
