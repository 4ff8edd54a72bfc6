// Any bytes at all: reading must fail cleanly or give records that write, print and read
// back without fault. A syntax error is reported exactly when the first value is malformed:
// field errors only ever come from a well-formed one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/parser.hpp>

#include "vesk_lib/json_surrogates.hpp"
#include "vesk_lib/session.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Boost.JSON reads floating-point numbers to within a unit in the last place, not exactly,
// so debug values need not come back bit for bit; everything else must.
std::string without_debug(vesk::SessionCommandResult result) {
  if (result.GameResult) result.GameResult->DebugResult = nullptr;
  return vesk::to_json(result);
}

// The parser's own verdict on the first value, as the reader sees the bytes; empty when it
// is well formed.
std::string syntax_error(std::string_view bytes) {
  std::string mended;
  if (vesk::json_surrogates::mend(bytes, mended)) bytes = mended;
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = 10000;
  boost::json::parser parser({}, options);
  boost::json::error_code ec;
  parser.write_some(bytes.data(), bytes.size(), ec);
  return ec ? ec.message() : std::string();
}

bool field_error(const std::string& text) {
  return text.starts_with("json: cannot unmarshal ") || text.starts_with("invalid UUID") ||
         text.starts_with("invalid urn prefix: ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string syntax = syntax_error(bytes);
  auto result = vesk::read_session_command_result(bytes);
  check(syntax.empty() ? result.ok() || field_error(result.error()) : result.error() == syntax);
  if (result) {
    (void)vesk::session_command_result_form(*result);
    const std::string once = vesk::to_json(*result);
    auto again = vesk::read_session_command_result(once);
    check(again.ok());
    check(without_debug(*again) == without_debug(*result));
  } else {
    check(!result.error().empty());
  }

  auto command = vesk::read_session_command(bytes);
  if (command) {
    (void)vesk::session_command_form(*command);
    const std::string once = vesk::to_json(*command);
    auto again = vesk::read_session_command(once);
    check(again.ok() && vesk::to_json(*again) == once);
  } else {
    check(!command.error().empty());
  }
  return 0;
}
