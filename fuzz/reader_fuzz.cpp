// Any bytes at all: reading must fail cleanly or give records that write, print and read
// back without fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto result = vesk::read_session_command_result(bytes);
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
