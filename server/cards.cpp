#include "server/cards.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vesk::server {

Rng Rng::unpredictable() {
  Rng rng;
  rng.system_ = true;
  return rng;
}

Rng::Rng(const Rng& other) : state_(other.state_), system_(other.system_) {}

Rng& Rng::operator=(const Rng& other) {
  state_ = other.state_;
  system_ = other.system_;
  used_ = pool_.size();
  return *this;
}

// getrandom never fails for a buffer this small once the kernel's generator is up (it waits
// for that at boot), only a signal may cut it short. Without it the server could only deal
// cards its players can read, so it does not go on.
void Rng::refill() {
  auto* bytes = reinterpret_cast<char*>(pool_.data());
  std::size_t have = 0;
  while (have < sizeof pool_) {
    ssize_t got = getrandom(bytes + have, sizeof pool_ - have, 0);
    if (got > 0) {
      have += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      std::perror("getrandom");
      std::abort();
    }
  }
  used_ = 0;
}

std::uint64_t Rng::next() {
  if (system_) {
    if (used_ == pool_.size()) refill();
    return pool_[used_++];
  }
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

Uuid Rng::uuid() {
  Uuid id;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t bits = next();
    for (int i = 0; i < 8; ++i) id.bytes[half * 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return id;
}

Card make_card(CardType type, std::int64_t owner, Rng& rng) {
  Card card;
  card.Type = type;
  for (const auto& kind : kCardKinds)
    if (kind.type == type) card.BasePower = kind.base_power;
  card.Power = card.BasePower;
  card.Id = rng.uuid();
  card.Owner = owner;
  card.Position = kNoPosition;
  card.Spell = trait_of(type) == Trait::ward;
  card.Effects.emplace();
  return card;
}

std::vector<Card> make_deck(std::int64_t owner, Rng& rng) {
  std::vector<Card> deck;
  deck.reserve(kDeckSize);
  // One card of each kind goes in first, so no deck lacks a kind; random ones fill the rest.
  for (const auto& kind : kCardKinds) deck.push_back(make_card(kind.type, owner, rng));
  while (deck.size() < kDeckSize)
    deck.push_back(make_card(static_cast<CardType>(rng.below(kCardKinds.size())), owner, rng));
  // Fisher-Yates from the back. The bound i + 1 lets a card stay in place, which an even shuffle
  // needs.
  for (std::size_t i = deck.size() - 1; i > 0; --i) std::swap(deck[i], deck[rng.below(i + 1)]);
  return deck;
}

}  // namespace vesk::server
