// The cards of the trial game and the randomness that deals them. With a seed everything here
// is deterministic, so tests and benchmarks can replay a whole game.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vesk_lib/card.hpp"
#include "vesk_lib/util.hpp"

namespace vesk::server {

// Where card ids, match ids and deals come from. Seeded it is splitmix64: tiny and the same on
// every standard library, unlike the std distributions whose output is implementation-defined;
// but its output gives its state away, so one card id tells a player every card dealt before
// and after it. Unseeded it draws from the kernel's generator (getrandom), whose output says
// nothing of what it drew before or will draw next: the other side's hand stays hidden.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  static Rng unpredictable();
  // A copy of an unpredictable generator draws afresh, never the values the original will.
  Rng(const Rng& other);
  Rng& operator=(const Rng& other);

  bool predictable() const { return !system_; }
  std::uint64_t next();
  // Uniform enough in [0, bound) for card games; bound must be positive.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  // A version-4 UUID drawn from this generator.
  Uuid uuid();

 private:
  Rng() = default;
  void refill();

  std::uint64_t state_ = 0;
  bool system_ = false;
  // The kernel's bytes are fetched a pool at a time: one system call for many cards.
  std::array<std::uint64_t, 32> pool_{};
  std::size_t used_ = pool_.size();
};

// What a card type does beyond hitting with its power.
enum class Trait {
  plain,
  grows,  // gains a counter at the start of each of its owner's turns; power = base + counters
  echo,   // on entering the board takes the power of its owner's strongest card there as its own
          // (a copy: its base power is not added), recorded as an Effect naming itself (Owner)
          // and the copied card (Target); on an empty row it keeps its base power
  ward,   // a spell that holds a slot and blocks, but never attacks
};

struct CardKind {
  CardType type;
  std::int64_t base_power;
  Trait trait;
};

// One row per card type 0 to 8, in type order.
inline constexpr std::array<CardKind, 9> kCardKinds{{
    {0, 1, Trait::plain},
    {1, 2, Trait::plain},
    {2, 2, Trait::plain},
    {3, 3, Trait::plain},
    {4, 3, Trait::plain},
    {5, 5, Trait::plain},
    {6, 1, Trait::grows},
    {7, 1, Trait::echo},
    {8, 4, Trait::ward},
}};

constexpr bool card_kinds_in_type_order() {
  for (std::size_t i = 0; i < kCardKinds.size(); ++i)
    if (kCardKinds[i].type != static_cast<CardType>(i)) return false;
  return true;
}
static_assert(card_kinds_in_type_order());

inline constexpr std::size_t kDeckSize = 20;
// Cards off the board carry this position.
inline constexpr std::int64_t kNoPosition = -1;

// Inline, as it runs in every step of every playout; the table's rows are in type order.
inline Trait trait_of(CardType type) {
  if (type < 0 || static_cast<std::size_t>(type) >= kCardKinds.size()) return Trait::plain;
  return kCardKinds[static_cast<std::size_t>(type)].trait;
}
// A fresh card of the given type for the given side (1 or 2), not on the board.
Card make_card(CardType type, std::int64_t owner, Rng& rng);
// kDeckSize cards holding every type at least once, shuffled; the back is the top.
std::vector<Card> make_deck(std::int64_t owner, Rng& rng);

}  // namespace vesk::server
