#include "server/bot_search.hpp"

#include <algorithm>

namespace vesk::server {
namespace {

using Clock = std::chrono::steady_clock;

// A life point of margin is worth a 1/4000 share of a win: enough to rank sure wins and sure
// losses, too little to trade any chance of winning for it.
constexpr double kMarginWeight = 0.01;

bool same_card(const std::optional<Card>& a, const std::optional<Card>& b) {
  if (!a || !b) return !a && !b;
  return a->Type == b->Type && a->Power == b->Power && a->Sick == b->Sick;
}

// Choices that differ only in which of two alike hand cards, or which of two free slots facing
// alike cards, are one choice. The normal plan's own choice comes first, so it keeps a tie.
// Attacks on equal cards trade; on stronger ones they only free the slot for a better card.
std::vector<Action> choices(const Game& game, Side side) {
  const Seat& mine = game.seat(side);
  const Seat& theirs = game.seat(other_side(side));
  std::vector<Action> out{normal_action(game, side)};
  auto add = [&out](Action a) {
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  for (std::size_t h = 0; h < mine.hand.size(); ++h) {
    bool repeat = false;
    for (std::size_t e = 0; e < h && !repeat; ++e)
      repeat = mine.hand[e].Type == mine.hand[h].Type && mine.hand[e].Power == mine.hand[h].Power;
    if (repeat) continue;
    for (std::size_t s = 0; s < kSlots; ++s) {
      if (mine.board[s]) continue;
      bool alike = false;
      for (std::size_t e = 0; e < s && !alike; ++e) alike = !mine.board[e] && same_card(theirs.board[e], theirs.board[s]);
      if (!alike) add(Action::play(h, s));
    }
  }
  for (std::size_t s = 0; s < kSlots; ++s) {
    const auto& card = mine.board[s];
    if (card && !card->Sick && !card->Spell && theirs.board[s] && theirs.board[s]->Power >= card->Power)
      add(Action::attack(s));
  }
  add(Action::end());
  return out;
}

// A refused action would leave a playout spinning; none is expected, but the turn then ends.
void apply(Game& game, Side side, const Action& action) {
  if (!apply_action(game, side, action.text()) && game.status == kRunning) end_turn(game);
}

// Any action the rules take, an empty-deck draw aside.
Action any_action(const Game& game, Side side, Rng& rng) {
  const Seat& mine = game.seat(side);
  Action legal[1 + 1 + kSlots * 16];
  std::size_t n = 0;
  legal[n++] = Action::end();
  if (!game.has_drawn && !mine.deck.empty()) legal[n++] = Action::draw();
  for (std::size_t s = 0; s < kSlots; ++s) {
    const auto& card = mine.board[s];
    if (!card) {
      for (std::size_t h = 0; h < mine.hand.size() && h < 15; ++h) legal[n++] = Action::play(h, s);
    } else if (!card->Sick && !card->Spell) {
      legal[n++] = Action::attack(s);
    }
  }
  return legal[rng.below(n)];
}

std::string percent(int wins, int worlds) {
  return std::to_string((wins * 100 + worlds / 2) / std::max(worlds, 1)) + "%";
}

}  // namespace

double play_out(Game game, Side side, Rng& rng, double slip) {
  const auto slip_per_mille = static_cast<std::uint64_t>(slip * 1000.0);
  while (game.status == kRunning) {
    Side mover = game.turn;
    if (mover != side && slip_per_mille > 0 && rng.below(1000) < slip_per_mille) {
      apply(game, mover, any_action(game, mover, rng));
    } else {
      apply(game, mover, normal_action(game, mover));
    }
  }
  bool won = game.status == (side == kSentinal ? kSentinalWon : kScourgeWon);
  double margin = static_cast<double>(game.seat(side).life - game.seat(other_side(side)).life);
  return (won ? 1.0 : 0.0) + kMarginWeight * std::clamp(margin, -40.0, 40.0) / 40.0;
}

namespace {

// Side's choice in one determinized game, where every card is known: each choice played out
// once, both sides then following the normal plan. Counts the playouts into *spent.
Action seen_through_action(const Game& game, Side side, Rng& rng, double slip, long* spent) {
  if (auto free = free_action(game, side)) return *free;
  auto options = choices(game, side);
  if (options.size() == 1) return options[0];
  std::size_t best = 0;
  double best_value = -1.0;
  for (std::size_t i = 0; i < options.size(); ++i) {
    Game game_after = game;
    apply(game_after, side, options[i]);
    double value = play_out(std::move(game_after), side, rng, slip);
    if (value > best_value) best_value = value, best = i;
  }
  *spent += static_cast<long>(options.size());
  return options[best];
}

// A playout in which side chooses by seen_through_action until its next turn has ended, both
// sides following the normal plan after that: a choice is judged by the turns that follow it
// as this level would play them, not as the plan would.
double play_out_ahead(Game game, Side side, Rng& rng, double slip, long* spent) {
  const auto slip_per_mille = static_cast<std::uint64_t>(slip * 1000.0);
  const std::int64_t last_turn = game.counters.turns + 2;
  while (game.status == kRunning && game.counters.turns <= last_turn) {
    Side mover = game.turn;
    if (mover == side) {
      apply(game, mover, seen_through_action(game, side, rng, slip, spent));
    } else if (slip_per_mille > 0 && rng.below(1000) < slip_per_mille) {
      apply(game, mover, any_action(game, mover, rng));
    } else {
      apply(game, mover, normal_action(game, mover));
    }
  }
  ++*spent;
  return play_out(std::move(game), side, rng, slip);
}

}  // namespace

Action hard_action(const Game& known, Side side, const Sight& sight, Rng& rng, const SearchBudget& budget,
                   std::string* why) {
  if (auto free = free_action(known, side, why)) return *free;
  auto options = choices(known, side);
  if (options.size() == 1) return normal_action(known, side, why);
  std::vector<double> score(options.size(), 0.0);
  std::vector<int> wins(options.size(), 0);
  const double slip = sight.slip_rate();
  const auto deadline = Clock::now() + budget.time_limit;
  long spent = 0;
  int worlds = 0;
  auto more = [&] {
    if (worlds == 0) return true;
    if (worlds >= budget.worlds || (budget.playouts > 0 && spent >= budget.playouts)) return false;
    return budget.time_limit.count() == 0 || Clock::now() < deadline;
  };
  while (more()) {
    Game world = sight.determinize(known, side, rng);
    for (std::size_t i = 0; i < options.size(); ++i) {
      Game game = world;
      apply(game, side, options[i]);
      double value = play_out_ahead(std::move(game), side, rng, slip, &spent);
      score[i] += value;
      wins[i] += value >= 0.5 ? 1 : 0;
    }
    ++worlds;
  }
  std::size_t best = 0, second = options.size();
  for (std::size_t i = 1; i < options.size(); ++i)
    if (score[i] > score[best]) best = i;
  for (std::size_t i = 0; i < options.size(); ++i)
    if (i != best && (second == options.size() || score[i] > score[second])) second = i;
  if (why) {
    *why = options[best].text() + ": won " + percent(wins[best], worlds) + " of " + std::to_string(worlds) + " playouts";
    if (second < options.size())
      *why += " (next best, " + options[second].text() + ": " + percent(wins[second], worlds) + ")";
  }
  return options[best];
}

}  // namespace vesk::server
