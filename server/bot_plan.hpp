// The bot's plans that need no look-ahead, read off a game as one side sees it: only that
// side's hand and the board are looked at, never a deck's or the other hand's cards, so a game
// whose hidden cards are placeholders gives the same move as the real one.
//
// Drawing is free while the deck has cards and buys nothing once it is empty, where each draw
// costs 1, 2, 3... life: no plan here draws from an empty deck. Attacking a weaker card or an
// empty slot is free (an attacker that rests still blocks); attacking a stronger card only
// loses the attacker.
#pragma once

#include <string>

#include "server/cards.hpp"
#include "server/game.hpp"

namespace vesk::server {

struct Action {
  using Kind = ActionKind;
  Kind kind = Kind::end;
  std::size_t hand = 0;  // play: which hand card
  std::size_t slot = 0;  // play, attack: which slot

  static Action draw() { return {Kind::draw}; }
  static Action play(std::size_t hand, std::size_t slot) { return {Kind::play, hand, slot}; }
  static Action attack(std::size_t slot) { return {Kind::attack, 0, slot}; }
  static Action end() { return {Kind::end}; }
  // The action text the server takes: "draw", "play H S", "attack S", "end".
  std::string text() const;
  bool operator==(const Action&) const = default;
};

// Each plan writes why it chose its action to *why when why is not null (rollouts pass null).

// The plain plan: draw while the deck has cards; play the best hand card (a growing one first,
// an echo once the board has something stronger to copy, a ward only facing an attacker) into
// the slot where it does most (facing a card it beats, then an empty slot, then an equal card,
// then an attacker it only blocks); attack every empty slot and every weaker card; trade an
// equal card that grows, or when this side has more cards left, or when the turn limit would go
// against it; a card stuck facing a stronger one attacks to make room for a hand card that beats
// that one; then end.
Action normal_action(const Game& game, Side side, std::string* why = nullptr);

// For a first game: sensible moves, but no plan. Draws while the deck has cards, plays one
// random hand card a turn (played: one has been played this turn) into a random free slot,
// hits empty slots and only cards at least 2 weaker than its attacker.
Action easy_action(const Game& game, Side side, Rng& rng, bool played, std::string* why = nullptr);

// The moves every plan takes at once when it may: a draw from a deck that has cards, then an
// attack on an empty slot or a weaker card.
std::optional<Action> free_action(const Game& game, Side side, std::string* why = nullptr);

// "attack 2: their slot is empty, 5 damage" and the like, for an attack from slot.
std::string attack_reason(const Game& game, Side side, std::size_t slot);

}  // namespace vesk::server
