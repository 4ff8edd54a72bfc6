#include "vesk_lib/json_list_sizes.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <boost/container/small_vector.hpp>

#include "vesk_lib/json_fields.hpp"

namespace vesk::json_list_sizes {
namespace {

struct Open {
  std::uint32_t array;  // its number, for an array
  std::uint32_t items;
  bool is_array;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes that can open, close or separate anything: the rest (numbers, literals, blanks)
// is stepped over without a look at the stack. Most of a message is strings, which memchr
// crosses a word at a time.
constexpr std::array<bool, 256> make_marks() {
  std::array<bool, 256> t{};
  for (char c : {'"', '[', ']', '{', '}', ','}) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr auto kMark = make_marks();

const char* next_mark(const char* p, const char* end) {
  while (p < end && !kMark[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Past the string whose opening quote is at p, or end if it has none. A quote closes it
// unless an odd run of backslashes stands before it.
const char* past_string(const char* p, const char* end) {
  const char* const start = ++p;
  while (p < end) {
    const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    if (quote == nullptr) return end;
    const char* run = quote;
    while (run > start && run[-1] == '\\') --run;
    if ((quote - run) % 2 == 0) return quote + 1;
    p = quote + 1;
  }
  return end;
}

// After an array's "[" or ",": counts the item at the next byte that is not blank when it
// opens an object or is null, and returns that byte, which is read next as usual.
const char* note_item(const char* p, const char* end, Open& list) {
  while (p < end && blank(*p)) ++p;
  if (p < end && (*p == '{' || (end - p >= 4 && std::memcmp(p, "null", 4) == 0))) ++list.items;
  return p;
}

}  // namespace

// Only an item where one may stand counts, and "null" only when spelled out: whatever the
// text, each item counted takes at least three bytes of it ("{},"), as in a well-formed list.
void count(std::string_view text, std::vector<Size>& out) {
  const std::size_t first = out.size();
  boost::container::small_vector<Open, 16> open;
  std::uint32_t arrays = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while ((p = next_mark(p, end)) < end) {
    const char c = *p;
    if (c == '"') {
      p = past_string(p, end);
    } else if (c == '[' || c == '{') {
      // As deep as the reader reads: anything deeper fails the parse before it matters.
      if (open.size() == json_fields::kMaxDepth) break;
      open.push_back({c == '[' ? arrays++ : 0, 0, c == '['});
      ++p;
      if (c == '[') p = note_item(p, end, open.back());
    } else if (c == ']' || c == '}') {
      if (open.empty()) break;
      if (open.back().items >= kMinItems) out.push_back({open.back().array, open.back().items});
      open.pop_back();
      if (open.empty()) break;  // the end of the first value: nothing after it is read
      ++p;
    } else {  // ','
      ++p;
      if (!open.empty() && open.back().is_array) p = note_item(p, end, open.back());
    }
  }
  // Inner lists close first: back in the order the arrays open.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const Size& a, const Size& b) { return a.array < b.array; });
}

}  // namespace vesk::json_list_sizes
