// What a player can learn of the other side's cards from its own. Splitmix64's output is its
// state put through a mix that can be undone, and a version-4 UUID hides only six of its bits:
// from one card id a client can run the generator back to the start of the deal and forward
// through the other side's deck. Against a seeded server that works, as it should for replays;
// against a server without a seed it must not.
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "child.hpp"
#include "server/cards.hpp"
#include "server/game.hpp"
#include "ws_test_client.hpp"

namespace vesk::server {
namespace {

using testing::id;
using testing::make_command;
using testing::RawClient;
using testing::read_file;
using testing::read_until;
using testing::ServerProcess;

constexpr std::uint64_t kGamma = 0x9e3779b97f4a7c15ull;

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::uint64_t unshift(std::uint64_t y, int shift) {
  std::uint64_t x = y;
  for (int i = 0; i < 64 / shift + 1; ++i) x = y ^ (x >> shift);
  return x;
}

// The inverse of an odd number modulo 2^64, by Newton's iteration.
std::uint64_t inverse(std::uint64_t a) {
  std::uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}

std::uint64_t unmix(std::uint64_t z) {
  z = unshift(z, 31);
  z = unshift(z * inverse(0x94d049bb133111ebull), 27);
  return unshift(z * inverse(0xbf58476d1ce4e5b9ull), 30);
}

std::uint64_t half(const Uuid& id, int which) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | id.bytes[static_cast<std::size_t>(which * 8 + i)];
  return bits;
}

// The generator's state when it drew this id, if the id came from splitmix64: the version
// nibble hides four bits of the first draw, the variant two of the second.
std::optional<std::uint64_t> state_behind(const Uuid& id) {
  constexpr std::uint64_t kVersionBits = 0xfull << 52, kVariantBits = 0xc0;
  for (std::uint64_t nibble = 0; nibble < 16; ++nibble) {
    std::uint64_t z = unmix((half(id, 0) & ~kVersionBits) | (nibble << 52));
    if (((mix(z + kGamma) ^ half(id, 1)) & ~kVariantBits) == 0) return z;
  }
  return std::nullopt;
}

bool holds(const std::vector<Card>& deck, const Uuid& card) {
  return std::any_of(deck.begin(), deck.end(), [&](const Card& c) { return c.Id == card; });
}

// Scourge's deck as dealt (the back is the top), worked out from Sentinal's opening hand alone.
std::optional<std::vector<Card>> scourge_deck_from(const std::vector<Card>& sentinal_hand) {
  auto z = state_behind(sentinal_hand.front().Id);
  if (!z) return std::nullopt;
  // A card of a deck is drawn at most 51 draws after its deck's first.
  for (std::uint64_t back = 1; back < 60; ++back) {
    Rng rng(*z - back * kGamma);
    auto sentinal = make_deck(kSentinal, rng);
    bool all = std::all_of(sentinal_hand.begin(), sentinal_hand.end(),
                           [&](const Card& c) { return holds(sentinal, c.Id); });
    if (all) return make_deck(kScourge, rng);
  }
  return std::nullopt;
}

std::vector<Uuid> ids_of(const std::vector<Card>& cards) {
  std::vector<Uuid> out;
  for (const auto& c : cards) out.push_back(c.Id);
  return out;
}

struct Opening {
  std::vector<Card> sentinal_hand, scourge_hand;
  Card scourge_first_draw;
};

// Two players start a game; Sentinal ends its first turn and Scourge draws.
std::optional<Opening> play_opening(int port) {
  RawClient a(port), b(port);
  SessionCommandResult found, state_a, state_b, drawn;
  a.write(make_command(id(1), {}, "query"));
  if (!read_until(a, "found", &found)) return std::nullopt;
  Uuid m = found.MatchID;
  b.write(make_command(id(2), {}, "query"));
  a.write(make_command(id(1), m, "join"));
  if (!read_until(a, "joined p1")) return std::nullopt;  // a plays Sentinal, whoever is faster
  b.write(make_command(id(2), m, "join"));
  a.write(make_command(id(1), m, "play", "s", "ready"));
  b.write(make_command(id(2), m, "play", "s", "ready"));
  if (!read_until(a, "played", &state_a) || !read_until(b, "played", &state_b)) return std::nullopt;
  a.write(make_command(id(1), m, "play", "a", "end"));
  if (!read_until(b, "Scourge turn")) return std::nullopt;
  b.write(make_command(id(2), m, "play", "a", "draw"));
  if (!read_until(b, "played", &drawn)) return std::nullopt;
  auto cards = [](const SessionCommandResult& state) {
    std::vector<Card> hand;
    for (const auto& card : *state.GameResult->StateResult->Player->Hand) hand.push_back(*card);
    return hand;
  };
  Opening o;
  o.sentinal_hand = cards(state_a);
  o.scourge_hand = cards(state_b);
  o.scourge_first_draw = drawn.GameResult->ActionResult->Cards->at(0).value();
  return o;
}

std::string log_path(const char* name) {
  return ::testing::TempDir() + "/vesk-" + std::to_string(getpid()) + "-" + name;
}

TEST(HiddenCards, ASeededServerDealsWhatAnyPlayerCanWorkOut) {
  std::string log = log_path("seeded.log");
  ServerProcess server(VESK_SERVER_BIN, {"-seed", "11"}, {}, log);
  ASSERT_NE(server.port(), 0);
  // Whoever reads the log learns first that these deals are no secret.
  std::string text = read_file(log);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "-seed 11: deals and ids are predictable, any player can learn the other's cards; "
            "for tests and benchmarks only");
  auto opening = play_opening(server.port());
  ASSERT_TRUE(opening);
  auto deck = scourge_deck_from(opening->sentinal_hand);
  ASSERT_TRUE(deck) << "the attack found no deal";
  std::vector<Card> hand(deck->end() - kStartHand, deck->end());
  std::reverse(hand.begin(), hand.end());  // dealt from the top, the back
  EXPECT_EQ(ids_of(hand), ids_of(opening->scourge_hand));
  EXPECT_EQ((*deck)[deck->size() - kStartHand - 1].Id, opening->scourge_first_draw.Id);
}

TEST(HiddenCards, AnUnseededServerDealsWhatNoPlayerCanWorkOut) {
  std::string log = log_path("unseeded.log");
  ServerProcess server(VESK_SERVER_BIN, {}, {}, log);
  ASSERT_NE(server.port(), 0);
  auto opening = play_opening(server.port());
  ASSERT_TRUE(opening);
  EXPECT_EQ(read_file(log), "");
  for (const auto& card : opening->sentinal_hand)
    EXPECT_FALSE(state_behind(card.Id)) << "a card id that splitmix64 could have drawn";
  EXPECT_FALSE(scourge_deck_from(opening->sentinal_hand));
}

// The same seed deals the same games as it always has: these ids are what the seeded server
// dealt before its unseeded deals changed, so a replay recorded then still plays the same.
TEST(HiddenCards, TheSameSeedDealsTheSameGamesAsBefore) {
  std::vector<Uuid> first;
  for (int run = 0; run < 2; ++run) {
    ServerProcess server(VESK_SERVER_BIN, {"-seed", "11"});
    ASSERT_NE(server.port(), 0);
    auto opening = play_opening(server.port());
    ASSERT_TRUE(opening);
    std::vector<Uuid> dealt = ids_of(opening->sentinal_hand);
    auto theirs = ids_of(opening->scourge_hand);
    dealt.insert(dealt.end(), theirs.begin(), theirs.end());
    dealt.push_back(opening->scourge_first_draw.Id);
    if (run == 0) first = dealt;
    EXPECT_EQ(dealt, first);
    EXPECT_EQ(dealt.front().str(), "f63a7d68-22ab-40a4-86a9-b38e5b4ad333");
    EXPECT_EQ(dealt.back().str(), "9cb54bb8-3933-4a95-9e26-64d97a85824d");
  }
}

}  // namespace
}  // namespace vesk::server
