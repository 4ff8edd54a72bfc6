#include "server/bot_plan.hpp"

namespace vesk::server {
namespace {

bool can_attack(const std::optional<Card>& card) { return card && !card->Sick && !card->Spell; }

// The reason is made only when asked for: rollouts ask for none, and run this in every step.
template <class Reason>
void say(std::string* why, Reason reason) {
  if (why) *why = reason();
}

std::string power(const Card& card) { return std::to_string(card.Power); }

bool is_ward(const Card& card) { return trait_of(card.Type) == Trait::ward; }

// A ward may only go where it blocks.
bool fits(const Card& card, const std::optional<Card>& opposite) {
  return !is_ward(card) || (opposite && !opposite->Spell);
}

// An attack that costs nothing: the slot opposite is empty or weaker.
std::optional<std::size_t> free_attack(const Seat& mine, const Seat& theirs) {
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (!can_attack(mine.board[slot])) continue;
    const auto& opposite = theirs.board[slot];
    if (!opposite || opposite->Power < mine.board[slot]->Power) return slot;
  }
  return std::nullopt;
}

// How much a card does in a slot, by the card opposite: one it beats falls next turn; an empty
// slot takes its damage; an equal card can be traded; a stronger attacker it at least blocks.
int placement(const Card& card, const std::optional<Card>& opposite) {
  if (!opposite) return 3;
  if (opposite->Power < card.Power) return 4;
  if (opposite->Power == card.Power) return 2;
  return opposite->Spell ? 0 : 1;
}

struct Placement {
  std::size_t slot = kSlots;
  int score = -1;
  std::string why;
};

Placement best_slot(const Card& card, const Seat& mine, const Seat& theirs, bool say_why) {
  Placement best;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (mine.board[slot] || !fits(card, theirs.board[slot])) continue;
    const auto& opposite = theirs.board[slot];
    int score = placement(card, opposite) * 100 + static_cast<int>(opposite ? opposite->Power : 0);
    if (score > best.score) best = {slot, score, {}};
  }
  if (best.slot == kSlots || !say_why) return best;
  const auto& opposite = theirs.board[best.slot];
  switch (best.score / 100) {
    case 4: best.why = "it beats their " + power(*opposite) + " there next turn"; break;
    case 3: best.why = "their slot opposite is empty"; break;
    case 2: best.why = "it can trade with their " + power(*opposite); break;
    case 1: best.why = "it blocks their " + power(*opposite); break;
    default: best.why = "the only kind of slot left"; break;
  }
  return best;
}

// A free slot facing a card that can attack: the one place a ward is worth its slot, since it
// never attacks and never leaves but by being beaten.
bool threat_to_block(const Seat& mine, const Seat& theirs) {
  for (std::size_t slot = 0; slot < kSlots; ++slot)
    if (!mine.board[slot] && theirs.board[slot] && !theirs.board[slot]->Spell) return true;
  return false;
}

// The strongest card, a growing one first (it grows only on the board), an echo once there
// is something strong to copy, a ward only where it blocks.
std::optional<std::size_t> card_to_play(const Seat& mine, const Seat& theirs) {
  const Card* strongest = nullptr;
  for (const auto& slot : mine.board)
    if (slot && (!strongest || slot->Power > strongest->Power)) strongest = &*slot;
  auto worth = [&](const Card& card) -> std::int64_t {
    switch (trait_of(card.Type)) {
      case Trait::grows: return 100;
      case Trait::echo: return strongest ? strongest->Power : card.Power;
      default: return card.Power;
    }
  };
  bool ward_fits = threat_to_block(mine, theirs);
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < mine.hand.size(); ++i) {
    if (is_ward(mine.hand[i]) && !ward_fits) continue;
    if (!best || worth(mine.hand[i]) > worth(mine.hand[*best])) best = i;
  }
  return best;
}

// A card stuck facing a stronger one does nothing there; when the hand holds a card that would
// beat that one, the stuck card attacks to make room (it falls, the slot is free).
std::optional<std::pair<std::size_t, std::size_t>> make_room(const Seat& mine, const Seat& theirs) {
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    const auto& card = mine.board[slot];
    const auto& opposite = theirs.board[slot];
    if (!can_attack(card) || !opposite || opposite->Power <= card->Power) continue;
    for (std::size_t h = 0; h < mine.hand.size(); ++h)
      if (!is_ward(mine.hand[h]) && mine.hand[h].Power > opposite->Power) return std::pair{slot, h};
  }
  return std::nullopt;
}

std::size_t cards_left(const Seat& seat) { return seat.hand.size() + seat.deck.size(); }

// An equal trade is worth it against a card that grows (it only gets harder to answer), or
// when this side has more cards left to fill the slot again, or when the turn limit would
// go against it anyway: Sentinal loses a tie on life.
std::optional<std::size_t> trade(const Game& game, Side side) {
  const Seat& mine = game.seat(side);
  const Seat& theirs = game.seat(other_side(side));
  bool behind = mine.life < theirs.life || (mine.life == theirs.life && side == kSentinal);
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    const auto& card = mine.board[slot];
    const auto& opposite = theirs.board[slot];
    if (!can_attack(card) || !opposite || opposite->Power != card->Power) continue;
    bool grows = trait_of(opposite->Type) == Trait::grows && trait_of(card->Type) != Trait::grows;
    if (grows || cards_left(mine) > cards_left(theirs) || (behind && cards_left(mine) == cards_left(theirs)))
      return slot;
  }
  return std::nullopt;
}

std::string end_reason(const Seat& mine) {
  if (mine.deck.empty()) return "end: nothing left worth doing; no draw, my deck is empty and it would cost " +
                                std::to_string(mine.fatigue + 1) + " life";
  return "end: nothing left worth doing";
}

}  // namespace

std::string Action::text() const {
  switch (kind) {
    case Kind::draw: return "draw";
    case Kind::play: return "play " + std::to_string(hand) + " " + std::to_string(slot);
    case Kind::attack: return "attack " + std::to_string(slot);
    case Kind::end: return "end";
  }
  return "end";
}

std::string attack_reason(const Game& game, Side side, std::size_t slot) {
  const Card& mine = *game.seat(side).board[slot];
  const auto& theirs = game.seat(other_side(side)).board[slot];
  std::string head = "attack " + std::to_string(slot) + ": ";
  if (!theirs) return head + "their slot is empty, " + power(mine) + " damage";
  if (theirs->Power < mine.Power) return head + "my " + power(mine) + " beats their " + power(*theirs);
  if (theirs->Power == mine.Power) return head + "my " + power(mine) + " trades with their " + power(*theirs);
  return head + "my " + power(mine) + " falls to their " + power(*theirs);
}

std::optional<Action> free_action(const Game& game, Side side, std::string* why) {
  const Seat& mine = game.seat(side);
  if (!game.has_drawn && !mine.deck.empty()) {
    say(why, [&] { return "draw: free while my deck has cards (" + std::to_string(mine.deck.size()) + " left)"; });
    return Action::draw();
  }
  if (auto slot = free_attack(mine, game.seat(other_side(side)))) {
    if (why) *why = attack_reason(game, side, *slot);
    return Action::attack(*slot);
  }
  return std::nullopt;
}

Action normal_action(const Game& game, Side side, std::string* why) {
  const Seat& mine = game.seat(side);
  const Seat& theirs = game.seat(other_side(side));
  if (!game.has_drawn && !mine.deck.empty()) return *free_action(game, side, why);
  if (auto card = card_to_play(mine, theirs)) {
    Placement place = best_slot(mine.hand[*card], mine, theirs, why != nullptr);
    if (place.slot < kSlots) {
      say(why, [&] {
        return "play " + std::to_string(*card) + " " + std::to_string(place.slot) + ": my best hand card (" +
               power(mine.hand[*card]) + "), " + place.why;
      });
      return Action::play(*card, place.slot);
    }
  }
  if (auto attack = free_action(game, side, why)) return *attack;
  if (auto slot = trade(game, side)) {
    if (why) *why = attack_reason(game, side, *slot);
    return Action::attack(*slot);
  }
  if (auto room = make_room(mine, theirs)) {
    if (why) *why = attack_reason(game, side, room->first) + ", to make room for my " + power(mine.hand[room->second]);
    return Action::attack(room->first);
  }
  say(why, [&] { return end_reason(mine); });
  return Action::end();
}

Action easy_action(const Game& game, Side side, Rng& rng, bool played, std::string* why) {
  const Seat& mine = game.seat(side);
  const Seat& theirs = game.seat(other_side(side));
  if (!game.has_drawn && !mine.deck.empty()) return *free_action(game, side, why);
  std::size_t free = 0;
  for (const auto& s : mine.board) free += s ? 0 : 1;
  if (free > 0 && !mine.hand.empty() && !played) {
    std::size_t card = rng.below(mine.hand.size());
    std::size_t pick = rng.below(free);
    std::size_t slot = 0;
    for (; slot < kSlots; ++slot)
      if (!mine.board[slot] && pick-- == 0) break;
    say(why, [&] { return "play " + std::to_string(card) + " " + std::to_string(slot) + ": a card into a free slot"; });
    return Action::play(card, slot);
  }
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (!can_attack(mine.board[slot])) continue;
    const auto& opposite = theirs.board[slot];
    if (!opposite || opposite->Power + 2 <= mine.board[slot]->Power) {
      if (why) *why = attack_reason(game, side, slot);
      return Action::attack(slot);
    }
  }
  say(why, [&] { return end_reason(mine); });
  return Action::end();
}

}  // namespace vesk::server
