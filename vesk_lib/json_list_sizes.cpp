#include "vesk_lib/json_list_sizes.hpp"

#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "vesk_lib/json_fields.hpp"

namespace vesk::json_list_sizes {
namespace {

struct Open {
  std::uint32_t array;  // its number, for an array
  std::uint32_t items;
  bool is_array;
  bool expects_item;  // an array just after its "[" or a ","
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string whose opening quote is at i, or text.size() if it has none.
std::size_t past_string(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return text.size();
}

}  // namespace

// Only an item where one may stand counts, and "null" only when spelled out: whatever the
// text, each item counted takes at least three bytes of it ("{},"), as in a well-formed list.
void count(std::string_view text, std::vector<Size>& out) {
  const std::size_t first = out.size();
  boost::container::small_vector<Open, 16> open;
  std::uint32_t arrays = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (blank(c)) continue;
    if (!open.empty() && open.back().expects_item) {
      open.back().expects_item = false;
      if (c == '{' || text.substr(i, 4) == "null") ++open.back().items;
    }
    if (c == '"') {
      i = past_string(text, i) - 1;
    } else if (c == '[' || c == '{') {
      // As deep as the reader reads: anything deeper fails the parse before it matters.
      if (open.size() == json_fields::kMaxDepth) break;
      open.push_back({c == '[' ? arrays++ : 0, 0, c == '[', c == '['});
    } else if (c == ']' || c == '}') {
      if (open.empty()) break;
      if (open.back().items >= kMinItems) out.push_back({open.back().array, open.back().items});
      open.pop_back();
      if (open.empty()) break;  // the end of the first value: nothing after it is read
    } else if (c == ',' && !open.empty()) {
      open.back().expects_item = open.back().is_array;
    }
  }
  // Inner lists close first: back in the order the arrays open.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const Size& a, const Size& b) { return a.array < b.array; });
}

}  // namespace vesk::json_list_sizes
