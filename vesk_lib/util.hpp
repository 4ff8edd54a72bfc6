// Values shared by every record: UUIDs, results that carry an error text, and the default
// text form that fills "%v" placeholders.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

// A reference that may be absent (JSON null, or a left-out key).
template <class T>
using Ref = std::optional<T>;
// An ordered list that may itself be absent (JSON null), as distinct from an empty one.
template <class T>
using List = std::optional<std::vector<T>>;

// A value or the text of what went wrong; never thrown.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  static Result failure(std::string text) { return Result(Err{std::move(text)}); }
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  struct Err {
    std::string text;
  };
  explicit Result(Err e) : v_(std::move(e)) {}
  std::variant<T, Err> v_;
};

// RFC 4122 identifier; the default value is the nil UUID.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  bool is_nil() const;
  std::string str() const;           // 36 lower-case characters, 8-4-4-4-12
  void write_to(char* out36) const;  // the same, without allocating
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A new version-4 UUID from the system's secure random source (getrandom).
Result<Uuid> new_uuid();
// Reads the 36-character form, that form between two further characters, "urn:uuid:" + it,
// or 32 hex digits. Errors: "invalid UUID length: %d", "invalid UUID format",
// "invalid urn prefix: %q".
Result<Uuid> parse_uuid(std::string_view text);
// The 36-character form alone, without making an error text: true and out set, or false and
// out untouched. For hot paths that fall back to parse_uuid.
bool parse_uuid36(std::string_view text, Uuid& out);

// Text in double quotation marks with backslash escapes (the "%q" verb): everything
// escape_for_log escapes, the quotation mark and the backslash, and the characters that do not
// read as themselves (spaces other than U+0020, private use, non-characters).
std::string quote(std::string_view text);

// Whether outside text shown in a log line or on the screen must have the character written
// as an escape: the C0 and C1 controls and DEL, which could drive the terminal, and the format
// characters (bidirectional controls, zero-width characters, the byte-order mark) and the line
// and paragraph separators, which could make the text read other than it is.
bool escaped_when_shown(char32_t r);
// The text with each such character written as an escape ("\n", "\x1b", "\u009b", "\u202e",
// "\U000e0001") and each byte outside valid UTF-8 as "\xff"; everything else as is.
std::string escape_for_log(std::string_view text);

// Default text forms for "%v" (decimal integers, "true"/"false", text as is, UUIDs).
// Records add their own append_v overloads next to their declarations.
void append_v(std::string& out, std::int64_t v);
void append_v(std::string& out, int v);
void append_v(std::string& out, bool v);
void append_v(std::string& out, std::string_view v);
void append_v(std::string& out, const std::string& v);
void append_v(std::string& out, const char* v);
void append_v(std::string& out, const Uuid& v);

// An absent reference prints "<nil>".
template <class T>
void append_v(std::string& out, const Ref<T>& ref) {
  if (ref)
    append_v(out, *ref);
  else
    out += "<nil>";
}
// A list prints "[" + items separated by one blank + "]"; an absent list prints "[]".
template <class T>
void append_v(std::string& out, const List<T>& list) {
  out += '[';
  if (list) {
    bool first = true;
    for (const auto& item : *list) {
      if (!first) out += ' ';
      first = false;
      append_v(out, item);
    }
  }
  out += ']';
}

namespace detail {
inline void formatv_into(std::string& out, std::string_view fmt) { out.append(fmt); }
template <class A, class... Rest>
void formatv_into(std::string& out, std::string_view fmt, const A& a, const Rest&... rest) {
  auto pos = fmt.find("%v");
  if (pos == std::string_view::npos) {
    out.append(fmt);
    return;
  }
  out.append(fmt.substr(0, pos));
  append_v(out, a);
  formatv_into(out, fmt.substr(pos + 2), rest...);
}
}  // namespace detail

// Fills each "%v" of fmt, in order, with the default text form of the next argument.
template <class... Args>
std::string formatv(std::string_view fmt, const Args&... args) {
  std::string out;
  // A text that cannot stay in the string's own room gets room for the usual forms at once,
  // not grown piece by piece.
  if (fmt.size() > out.capacity() + 2 * sizeof...(Args))
    out.reserve(fmt.size() + 8 * sizeof...(Args));
  detail::formatv_into(out, fmt, args...);
  return out;
}

}  // namespace vesk
