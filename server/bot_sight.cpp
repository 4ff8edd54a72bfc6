#include "server/bot_sight.hpp"

#include <algorithm>

namespace vesk::server {
namespace {

Card placeholder(Side owner) {
  Card card;
  card.Owner = owner;
  card.Position = kNoPosition;
  return card;
}

}  // namespace

void Sight::note(const GameView& view) {
  auto remember = [this](const Card& card) {
    // Owner less one indexes seen_, which has two entries, so any other owner must be turned away
    // first.
    if (card.Owner != kSentinal && card.Owner != kScourge) return;
    auto& seen = seen_[static_cast<std::size_t>(card.Owner - 1)];
    // The same card shows in view after view; the id check keeps the list from growing each time.
    for (const auto& [id, type] : seen)
      if (id == card.Id) return;
    seen.emplace_back(card.Id, card.Type);
  };
  if (view.Player && view.Player->Hand)
    for (const auto& card : *view.Player->Hand)
      if (card) remember(*card);
  if (view.Board)
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (view.Board->Sentinal[i]) remember(*view.Board->Sentinal[i]);
      if (view.Board->Scourge[i]) remember(*view.Board->Scourge[i]);
    }
}

Game Sight::known_game(const GameView& view, std::int64_t turns) {
  Game game;
  Side side = view.Player ? view.Player->Id : kNoSide;
  if (side != kSentinal && side != kScourge) return game;
  Seat& mine = game.seat(side);
  Seat& theirs = game.seat(other_side(side));
  if (view.Player->Hand)
    for (const auto& card : *view.Player->Hand)
      if (card) mine.hand.push_back(*card);
  // A negative size is taken as 0, since the cast would turn -1 into an enormous count.
  mine.deck.assign(static_cast<std::size_t>(std::max<std::int64_t>(view.DeckSize, 0)), placeholder(side));
  mine.life = view.Player->Life;
  theirs.hand.assign(static_cast<std::size_t>(std::max<std::int64_t>(view.EnemyHandSize, 0)),
                     placeholder(other_side(side)));
  theirs.deck.assign(static_cast<std::size_t>(std::max<std::int64_t>(view.EnemyDeckSize, 0)),
                     placeholder(other_side(side)));
  theirs.life = view.EnemyLife;
  if (view.Board)
    for (std::size_t i = 0; i < kSlots; ++i) {
      game.seat(kSentinal).board[i] = view.Board->Sentinal[i];
      game.seat(kScourge).board[i] = view.Board->Scourge[i];
    }
  game.status = view.Status;
  game.turn = view.CurrentTurn;
  // Off turn CanDraw is false too and says nothing of a draw, so it counts only when the turn is
  // this side's.
  game.has_drawn = view.HasDrawn || (view.CurrentTurn == side && !view.CanDraw);
  game.counters.turns = turns;
  return game;
}

// Types of count cards of owner's not yet seen: first every type none of the seen cards has
// (each deck holds all of them), the rest at random, in random order.
std::vector<CardType> Sight::unseen_types(Side owner, std::size_t count, Rng& rng) const {
  std::array<bool, kCardKinds.size()> shown{};
  for (const auto& [id, type] : seen_[static_cast<std::size_t>(owner - 1)])
    if (type >= 0 && static_cast<std::size_t>(type) < shown.size()) shown[static_cast<std::size_t>(type)] = true;
  std::vector<CardType> types;
  types.reserve(count);
  for (std::size_t t = 0; t < shown.size(); ++t)
    if (!shown[t]) types.push_back(static_cast<CardType>(t));
  // Shuffled before the cut, so when count is too small for all missing types the low-numbered
  // ones are not favoured. The last step swaps an element with itself but still takes a number
  // from rng, which a seeded replay depends on.
  for (std::size_t i = types.size(); i > 0; --i) std::swap(types[i - 1], types[rng.below(i)]);
  if (types.size() > count) types.resize(count);
  while (types.size() < count) types.push_back(static_cast<CardType>(rng.below(kCardKinds.size())));
  // Without this second shuffle the missing types would stay in front, and determinize would deal
  // them to the other side's hand before its deck.
  for (std::size_t i = types.size(); i > 1; --i) std::swap(types[i - 1], types[rng.below(i)]);
  return types;
}

Game Sight::determinize(const Game& known, Side side, Rng& rng) const {
  Game game = known;
  Seat& mine = game.seat(side);
  auto my_types = unseen_types(side, mine.deck.size(), rng);
  for (std::size_t i = 0; i < mine.deck.size(); ++i) mine.deck[i] = make_card(my_types[i], side, rng);
  Side enemy = other_side(side);
  Seat& theirs = game.seat(enemy);
  auto their_types = unseen_types(enemy, theirs.hand.size() + theirs.deck.size(), rng);
  std::size_t next = 0;
  for (auto& card : theirs.hand) card = make_card(their_types[next++], enemy, rng);
  for (auto& card : theirs.deck) card = make_card(their_types[next++], enemy, rng);
  return game;
}

void Sight::judge_their_turn(const GameView& before, const GameView& after) {
  if (!before.Player || !before.Board || !after.Board || after.Status != kRunning) return;
  Side side = before.Player->Id;
  if (before.EnemyDeckSize > 0) {
    ++chances_;
    if (after.EnemyDeckSize == before.EnemyDeckSize) ++slips_;
  }
  const auto& mine = side == kSentinal ? before.Board->Sentinal : before.Board->Scourge;
  const auto& theirs = side == kSentinal ? before.Board->Scourge : before.Board->Sentinal;
  const auto& theirs_after = side == kSentinal ? after.Board->Scourge : after.Board->Sentinal;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    const auto& enemy = theirs[slot];
    if (!enemy || enemy->Spell) continue;
    // It wakes at the start of its turn, a growing card one stronger.
    std::int64_t power = enemy->Power + (trait_of(enemy->Type) == Trait::grows ? 1 : 0);
    // Equal power already blocks. A growing card of 2 facing a 2 wakes at 3, so leaving it idle
    // does count.
    if (mine[slot] && mine[slot]->Power >= power) continue;
    ++chances_;
    const auto& now = theirs_after[slot];
    // An attack leaves its card sick until its owner's next turn, so the same card still awake
    // here did not attack.
    if (now && now->Id == enemy->Id && !now->Sick) ++slips_;
  }
}

double Sight::slip_rate() const {
  // The added 3 damps early evidence: one slip in one chance gives 0.25, three in three give 0.5,
  // the cap.
  double rate = static_cast<double>(slips_) / static_cast<double>(chances_ + 3);
  return rate < 0.5 ? rate : 0.5;
}

}  // namespace vesk::server
