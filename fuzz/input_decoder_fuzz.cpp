// The terminal input decoder on any bytes, split into reads at any points: the events must not
// depend on where the reads were split, and once the Escape and paste timeouts have passed
// nothing waits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "tui/input_decoder.hpp"

namespace {

using Clock = tui::InputDecoder::Clock;
constexpr std::chrono::milliseconds kTimeout{25};
constexpr std::chrono::milliseconds kPasteTimeout{1000};

std::vector<tui::Event> drain(tui::InputDecoder& d, std::vector<tui::Event> events,
                              Clock::time_point now) {
  for (auto& e : d.tick(now + kPasteTimeout * 2)) events.push_back(e);
  FUZZ_CHECK(!d.deadline());
  return events;
}

}  // namespace

// The first byte seeds where the bytes after it are split; every read arrives at one instant,
// so no timeout falls between two reads.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned seed = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto now = Clock::time_point{} + std::chrono::hours(1);

  tui::InputDecoder whole(kTimeout, kPasteTimeout);
  const auto at_once = drain(whole, whole.feed(bytes, now), now);

  tui::InputDecoder split(kTimeout, kPasteTimeout);
  std::vector<tui::Event> in_pieces;
  for (std::size_t at = 0; at < bytes.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = 1 + (seed >> 16) % 7;
    for (auto& e : split.feed(bytes.substr(at, n), now)) in_pieces.push_back(e);
    if (split.deadline()) FUZZ_CHECK(*split.deadline() >= now);
    at += n;
  }
  in_pieces = drain(split, std::move(in_pieces), now);
  FUZZ_CHECK(in_pieces == at_once);

  // No event out of nothing: each comes from at least one byte.
  FUZZ_CHECK(at_once.size() <= bytes.size());
  return 0;
}
