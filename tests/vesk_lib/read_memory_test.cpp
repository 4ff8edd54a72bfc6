// The heap a read takes for a message at the client's 1 MiB cap made of one long list. The
// binary counts every allocation, so it holds these tests alone.
#include <gtest/gtest.h>

#include <string>

#include "support/heap_count.hpp"
#include "vesk_lib/session.hpp"

namespace vesk {
namespace {

constexpr std::size_t kCap = 1 << 20;
constexpr std::size_t kMiB = 1 << 20;

// A state whose hand is item repeated up to the cap; the number of items through count.
std::string long_hand(const std::string& item, std::size_t& count) {
  const std::string head = R"({"result":"played","game_result":{"state_result":{"player":{"hand":[)";
  const std::string tail = "]}}}}";
  std::string out = head + item;
  for (count = 1; out.size() + item.size() + 1 + tail.size() <= kCap; ++count) out += "," + item;
  return out + tail;
}

// Records made once each at their size, and nothing made for items of the wrong type.
TEST(ReadMemory, ALongListTakesItsOwnSizeAndNoMore) {
  struct Case {
    std::string item;
    bool reads;
    std::size_t records;  // how many Ref<Card> the list may hold
  };
  const Case cases[] = {
      {"{}", true, 1},
      {"null", true, 1},
      {R"({"effects":[]})", true, 1},
      {"1", false, 0},
      {"[]", false, 0},
      {"\"x\"", false, 0},
  };
  (void)read_session_command_result(R"({"result":"warm"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    std::size_t count = 0;
    const std::string bytes = long_hand(c.item, count);
    const std::size_t before = heap::live();
    heap::reset_peak();
    {
      auto read = read_session_command_result(bytes);
      ASSERT_EQ(read.ok(), c.reads) << (read.ok() ? "" : read.error());
      if (c.reads) {
        EXPECT_EQ(read->GameResult->StateResult->Player->Hand->size(), count);
      }
    }
    const std::size_t allowed = c.records * count * sizeof(Ref<Card>) + kMiB;
    EXPECT_LE(heap::peak() - before, allowed) << count << " items";
  }
}

}  // namespace
}  // namespace vesk
