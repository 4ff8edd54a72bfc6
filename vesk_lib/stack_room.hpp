// How deep a message may nest for the stack the reader runs on. Boost.JSON's parser recurses
// once per array or object, so nesting far within the reader's cap would still overflow a
// small stack (a thread's, or a process's under `ulimit -s 256`). The reader looks at the
// stack itself as each level opens, whatever a level takes in this build, and fails the
// message as too deep, as one past the cap, once less than kReserve would be left.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::stack_room {

// Kept free for what runs at the deepest level and after it: the handler's own calls, an
// error text, the caller's frames.
inline constexpr std::size_t kReserve = 64 * 1024;

// The address below which this thread's stack has less than kReserve left; 0 when the
// stack's bounds cannot be told or it has none. Worked out once a thread, so the call is cheap.
std::uintptr_t floor();

// Whether a frame at this address stands above the floor.
inline bool room_at(const void* frame, std::uintptr_t floor) {
  return reinterpret_cast<std::uintptr_t>(frame) > floor;  // stacks grow down here
}

}  // namespace vesk::stack_room
