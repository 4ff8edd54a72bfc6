// The option parser on any argument list: it either gives options or an exit whose text ends
// with the usage text (status 0 for help, 2 for an error), never anything else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client2/options.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// The input is the arguments after the program name, separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"client2"};
  for (std::size_t at = 0; at <= all.size();) {
    const auto nul = all.find('\0', at);
    const auto end = nul == std::string_view::npos ? all.size() : nul;
    args.emplace_back(all.substr(at, end - at));
    at = end + 1;
  }

  const auto parsed = parse_options(args);
  if (const auto* exit = std::get_if<Exit>(&parsed)) {
    FUZZ_CHECK(exit->status == 0 || exit->status == 2);
    const std::string usage = usage_text("client2");
    FUZZ_CHECK(ends_with(exit->text, usage));
    if (exit->status == 0) FUZZ_CHECK(exit->text == usage);
    if (exit->status == 2) FUZZ_CHECK(exit->text.size() > usage.size());
  }

  for (std::size_t i = 1; i < args.size(); ++i) {
    const IntParse n = parse_int64(args[i]);
    if (!n.ok) continue;
    // A value that reads must read the same in its plain decimal form.
    const IntParse again = parse_int64(std::to_string(n.value));
    FUZZ_CHECK(again.ok && !again.out_of_range && again.value == n.value);
  }
  return 0;
}
