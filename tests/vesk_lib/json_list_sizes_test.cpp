#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk_lib/json_list_sizes.hpp"
#include "vesk_lib/session.hpp"

namespace vesk {
namespace {

using json_list_sizes::kMinItems;
using json_list_sizes::kMinMessage;

// n items joined by commas.
std::string items(std::size_t n, const std::string& item) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return out;
}

std::string sizes(const std::string& text) {
  std::vector<json_list_sizes::Size> out;
  json_list_sizes::count(text, out);
  std::string shown;
  for (const auto& s : out) shown += std::to_string(s.array) + ":" + std::to_string(s.items) + " ";
  return shown;
}

TEST(ListSizes, CountsTheRecordsOfEachLongListInOrder) {
  const std::size_t n = kMinItems;
  struct Case {
    std::string text;
    std::string want;  // array number : items, for each long list
  };
  const Case cases[] = {
      {"[" + items(n, "{}") + "]", "0:64 "},
      {"[" + items(n - 1, "{}") + "]", ""},
      {"[" + items(n, "null") + "]", "0:64 "},
      {"[ " + items(n, " { \"a\" : [1] } ") + " ]", "0:64 "},
      // Only objects and nulls make records; other items are no records.
      {"[" + items(n, "1") + "," + items(n, "[]") + "," + items(n, "\"{\"") + "]", ""},
      {"[" + items(n, "nul") + "]", ""},
      // Brackets, commas and quotes inside strings are text.
      {"[" + items(n, R"({"k":"[,{\"]"})") + "]", "0:64 "},
      {R"({"x":["[","\\",[],[[]]],"hand":[)" + items(n, "{}") + "]}", "4:64 "},
      // Inner lists close first but come out in the order they open.
      {"[" + items(n, "{\"e\":[" + items(n, "{}") + "]}") + "]", [&] {
         std::string want = "0:64 ";
         for (std::size_t i = 1; i <= n; ++i) want += std::to_string(i) + ":64 ";
         return want;
       }()},
      // Only the first value is read.
      {"{} [" + items(n, "{}") + "]", ""},
      // Malformed: no more than a well-formed text of the same length could hold.
      {"[" + std::string(3 * n, '{'), ""},
      {"[" + items(n, "{}").substr(0, 3 * n - 2), ""},
      {"[" + items(n, "{}{}") + "]", "0:64 "},
      {"[" + items(n, "{,") + "]", ""},
      {"[{}" + std::string(3 * n, ',') + "]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(sizes(c.text), c.want);
  }
}

// A long message's lists are made once at their size, whatever comes before or around them,
// and read the same as short ones.
TEST(ListSizes, LongListsAreReadAtTheirSize) {
  const std::string effect = R"({"ID":7})";
  // Sizes that doubling would overshoot.
  const std::size_t effects = kMinItems + 1;
  const std::string card = R"({"power":2,"effects":[)" + items(effects, effect) + "]}";
  std::string text = R"({"x":[["[",{"a":["]"]}],[]],"result":"played","game_result":)"
                     R"({"debug_result":[[1],[2,[3]]],"state_result":{"player":{"hand":[)" +
                     items(100, card) + R"(]}}}})";
  ASSERT_GE(text.size(), kMinMessage);
  auto read = read_session_command_result(text);
  ASSERT_TRUE(read) << read.error();
  const auto& hand = *read->GameResult->StateResult->Player->Hand;
  ASSERT_EQ(hand.size(), 100u);
  EXPECT_EQ(hand.capacity(), hand.size());
  for (const auto& c : hand) {
    ASSERT_TRUE(c && c->Effects);
    EXPECT_EQ(c->Power, 2);
    ASSERT_EQ(c->Effects->size(), effects);
    EXPECT_EQ(c->Effects->capacity(), effects);
    EXPECT_EQ((*c->Effects)[effects - 1]->ID, 7);
  }
}

}  // namespace
}  // namespace vesk
