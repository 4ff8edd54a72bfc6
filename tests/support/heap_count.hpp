// Counts the heap a program's new and delete hold, by replacing the global operators. Link it
// only into a binary of its own: every allocation of that binary is then counted.
#pragma once

#include <cstddef>

namespace heap {

// Bytes held now, as the allocator sized the blocks.
std::size_t live();
// The most held at once since the last reset_peak().
std::size_t peak();
// Starts a new peak from what is held now.
void reset_peak();

}  // namespace heap
