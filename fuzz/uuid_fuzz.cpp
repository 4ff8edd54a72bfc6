// The UUID reader: every accepted text names one UUID whose own text form reads back to it,
// and the fast 36-character path agrees with the full reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "vesk_lib/util.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto id = vesk::parse_uuid(text);

  vesk::Uuid fast;
  const bool fast_ok = vesk::parse_uuid36(text, fast);
  if (fast_ok) {
    FUZZ_CHECK(id.ok());
    FUZZ_CHECK(fast == *id);
  }
  if (!id.ok()) {
    FUZZ_CHECK(!id.error().empty());
    return 0;
  }
  const std::string form = id->str();
  FUZZ_CHECK(form.size() == 36);
  for (const char c : form) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-');
  const auto again = vesk::parse_uuid(form);
  FUZZ_CHECK(again.ok() && *again == *id);
  FUZZ_CHECK(id->is_nil() == (*id == vesk::Uuid{}));
  return 0;
}
