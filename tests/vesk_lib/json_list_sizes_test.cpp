#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "vesk_lib/json_fields.hpp"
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

// The plain reading, one byte at a time, that the count must agree with on any text.
std::vector<json_list_sizes::Size> counted_byte_by_byte(std::string_view text) {
  struct Open {
    std::uint32_t array, items;
    bool is_array, expects_item;
  };
  std::vector<Open> open;
  std::vector<json_list_sizes::Size> out;
  std::uint32_t arrays = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (!open.empty() && open.back().expects_item) {
      open.back().expects_item = false;
      if (c == '{' || text.substr(i, 4) == "null") ++open.back().items;
    }
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (open.size() == json_fields::kMaxDepth) break;
      open.push_back({c == '[' ? arrays++ : 0, 0, c == '[', c == '['});
    } else if (c == ']' || c == '}') {
      if (open.empty()) break;
      if (open.back().items >= kMinItems) out.push_back({open.back().array, open.back().items});
      open.pop_back();
      if (open.empty()) break;
    } else if (c == ',' && !open.empty()) {
      open.back().expects_item = open.back().is_array;
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.array < b.array; });
  return out;
}

// Texts built from the bytes that matter to the count, well formed or not, with escapes and
// runs of backslashes before quotes.
TEST(ListSizes, AgreesWithAPlainReadingOnAnyText) {
  std::mt19937 random(11);
  // Records, and pieces that a misread string or stack would turn into records or hide.
  const std::string records[] = {"{}", "null", "{\"a\":[1]}", " { } "};
  const std::string pieces[] = {"nul", "[", "]", "{", "}", ",", "\"", "\\", "\\\"", "\\\\\"", "\\\\\\\"", " ",
                                "\n", "1", "\"k\":", "\"[,{\"", "\"\\\\\"", "\"\\\"{\"", "[]", "\"a\\\\\\\"],{\""};
  for (int round = 0; round < 3000; ++round) {
    std::string text = random() % 2 ? "[" : "{\"hand\":[";
    const std::size_t items = 40 + random() % 200;
    for (std::size_t i = 0; i < items; ++i) {
      text += random() % 8 ? records[random() % std::size(records)] : pieces[random() % std::size(pieces)];
      if (random() % 16) text += ",";
    }
    text += random() % 2 ? "]" : "]}";
    std::vector<json_list_sizes::Size> got;
    json_list_sizes::count(text, got);
    const auto want = counted_byte_by_byte(text);
    ASSERT_EQ(got.size(), want.size()) << text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].array, want[i].array) << text;
      EXPECT_EQ(got[i].items, want[i].items) << text;
    }
  }
}

}  // namespace
}  // namespace vesk
