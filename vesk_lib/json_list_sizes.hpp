// The number of records in each long list of a message, counted before the parse, so that
// the reader gives each such list its whole size at once: a list grown by doubling holds up
// to twice its items and, while it moves, old and new arrays together.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk::json_list_sizes {

struct Size {
  std::uint32_t array;  // which array of the first value, counted from 0 in document order
  std::uint32_t items;  // its items that open an object or are null, each after a "[" or ","
};

// Messages shorter than this hold no list worth counting.
inline constexpr std::size_t kMinMessage = 16 * 1024;
// Lists shorter than this grow as usual.
inline constexpr std::uint32_t kMinItems = 64;

// Appends to out, in document order, the arrays of the first JSON value of text holding at
// least kMinItems such items. Exact for well-formed text; for any other, no more items than
// a well-formed text of its length could hold.
void count(std::string_view text, std::vector<Size>& out);

}  // namespace vesk::json_list_sizes
