#include "server/bot_search.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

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
  if (!take_action(game, side, action.kind, action.hand, action.slot) && game.status == kRunning) end_turn(game);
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

// The other side's move as side expects it: the normal plan, or now and then a random one.
Action their_action(const Game& game, Side mover, Rng& rng, std::uint64_t slip_per_mille) {
  if (slip_per_mille > 0 && rng.below(1000) < slip_per_mille) return any_action(game, mover, rng);
  return normal_action(game, mover);
}

std::uint64_t slip_per_mille(double slip) { return static_cast<std::uint64_t>(slip * 1000.0); }

double outcome(const Game& game, Side side) {
  bool won = game.status == (side == kSentinal ? kSentinalWon : kScourgeWon);
  double margin = static_cast<double>(game.seat(side).life - game.seat(other_side(side)).life);
  return (won ? 1.0 : 0.0) + kMarginWeight * std::clamp(margin, -40.0, 40.0) / 40.0;
}

}  // namespace

double play_out(Game game, Side side, Rng& rng, double slip) {
  const auto slips = slip_per_mille(slip);
  while (game.status == kRunning) {
    Side mover = game.turn;
    apply(game, mover, mover == side ? normal_action(game, mover) : their_action(game, mover, rng, slips));
  }
  return outcome(game, side);
}

std::uint64_t seen_key(const Game& game, Side side) {
  std::uint64_t key = 0x9e3779b97f4a7c15ull;
  auto mix = [&key](std::int64_t value) {
    key ^= static_cast<std::uint64_t>(value) + 0x9e3779b97f4a7c15ull + (key << 6) + (key >> 2);
    key *= 0xbf58476d1ce4e5b9ull;
  };
  auto card = [&mix](const Card& c) {
    mix(c.Type);
    mix(c.Power);
    mix(c.Counters);
    mix(c.Sick ? 1 : 0);
  };
  const Seat& mine = game.seat(side);
  const Seat& theirs = game.seat(other_side(side));
  for (const auto& c : mine.hand) card(c);
  mix(-1);
  for (const Seat* seat : {&mine, &theirs}) {
    for (const auto& slot : seat->board) {
      if (slot) card(*slot);
      else mix(-2);
    }
    mix(seat->life);
    mix(static_cast<std::int64_t>(seat->deck.size()));
    mix(seat->fatigue);
  }
  mix(static_cast<std::int64_t>(theirs.hand.size()));
  mix(game.status);
  mix(game.turn);
  mix(game.has_drawn ? 1 : 0);
  mix(game.counters.turns);
  return key;
}

namespace {

// Exploration weight of the selection rule (the square root of 2 halved): a choice's bonus for
// being tried little.
constexpr double kExplore = 0.7;

struct Edge {
  Action action;
  int visits = 0;
  int wins = 0;
  double value = 0.0;  // the sum of its playouts' values
};

struct Node {
  std::vector<Edge> edges;  // one per choice, the normal plan's first
  int visits = 0;
};

}  // namespace

// A node per sight, wherever it is reached from: two plays made in either order, or the same
// board after different turns of the other side, share what they have learned. A choice leads
// to the node of what side sees next, so the nodes are found by that alone.
class SearchTree {
 public:
  SearchTree(Side side, std::int64_t turn, double slip)
      : side_(side), turn_(turn), slip_(slip), slips_(slip_per_mille(slip)) {}

  // Moves the root to what side sees now; false when no round of the tree reached it.
  bool root_at(const Game& known) {
    auto found = by_key_.find(seen_key(known, side_));
    if (found == by_key_.end()) return false;
    root_ = found->second;
    return true;
  }

  void plant(const Game& known) { root_ = add(known, seen_key(known, side_)); }

  bool serves(Side side, std::int64_t turn) const { return side == side_ && turn == turn_; }

  // One round in world, from the root down to a new node or the game's end, then a playout;
  // every choice on the way is credited with its value.
  void round(Game world, Rng& rng) {
    path_.clear();
    std::size_t node = root_;
    double value = 0.0;
    for (;;) {
      std::size_t e = select(nodes_[node]);
      path_.emplace_back(node, e);
      apply(world, side_, nodes_[node].edges[e].action);
      advance(world, rng);
      if (world.status != kRunning) {
        value = outcome(world, side_);
        break;
      }
      std::uint64_t key = seen_key(world, side_);
      if (auto found = by_key_.find(key); found != by_key_.end()) {
        node = found->second;
        continue;
      }
      add(world, key);
      value = play_out(std::move(world), side_, rng, slip_);
      break;
    }
    ++spent_;
    for (auto [n, e] : path_) {
      ++nodes_[n].visits;
      Edge& edge = nodes_[n].edges[e];
      ++edge.visits;
      edge.wins += value >= 0.5 ? 1 : 0;
      edge.value += value;
    }
  }

  const Node& root() const { return nodes_[root_]; }
  long spent() const { return spent_; }

 private:
  std::size_t add(const Game& game, std::uint64_t key) {
    nodes_.emplace_back();
    for (const Action& a : choices(game, side_)) nodes_.back().edges.push_back(Edge{a, 0, 0, 0.0});
    by_key_.emplace(key, nodes_.size() - 1);
    return nodes_.size() - 1;
  }

  // Every choice once, in order, then the one with the best upper bound on its worth.
  static std::size_t select(const Node& node) {
    std::size_t best = 0;
    double best_bound = -1.0;
    const double log_n = std::log(static_cast<double>(std::max(node.visits, 1)));
    for (std::size_t i = 0; i < node.edges.size(); ++i) {
      const Edge& edge = node.edges[i];
      if (edge.visits == 0) return i;
      double bound = edge.value / edge.visits + kExplore * std::sqrt(log_n / edge.visits);
      if (bound > best_bound) best_bound = bound, best = i;
    }
    return best;
  }

  // Up to side's next choice: its free moves, the other side's turns as side expects them.
  void advance(Game& world, Rng& rng) const {
    while (world.status == kRunning) {
      Side mover = world.turn;
      if (mover != side_) {
        apply(world, mover, their_action(world, mover, rng, slips_));
      } else if (auto free = free_action(world, side_)) {
        apply(world, side_, *free);
      } else {
        return;
      }
    }
  }

  Side side_;
  std::int64_t turn_;
  double slip_;
  std::uint64_t slips_;
  std::vector<Node> nodes_;
  std::unordered_map<std::uint64_t, std::size_t> by_key_;
  std::size_t root_ = 0;
  long spent_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> path_;
};

namespace {

std::string percent(int wins, int visits) {
  return std::to_string((wins * 100 + visits / 2) / std::max(visits, 1)) + "%";
}

}  // namespace

HardSearch::HardSearch() = default;
HardSearch::~HardSearch() = default;
HardSearch::HardSearch(HardSearch&&) noexcept = default;
HardSearch& HardSearch::operator=(HardSearch&&) noexcept = default;
HardSearch::HardSearch(const HardSearch&) {}
HardSearch& HardSearch::operator=(const HardSearch& other) {
  if (this != &other) tree_.reset();
  return *this;
}

Action HardSearch::decide(const Game& known, Side side, const Sight& sight, Rng& rng, const SearchBudget& budget,
                          std::string* why) {
  if (auto free = free_action(known, side, why)) return *free;
  // A tree from an earlier turn was grown for the worlds that turn's sight allowed; the other
  // side has moved since, so it starts afresh.
  if (!tree_ || !tree_->serves(side, known.counters.turns) || !tree_->root_at(known)) {
    tree_ = std::make_unique<SearchTree>(side, known.counters.turns, sight.slip_rate());
    tree_->plant(known);
  }
  SearchTree& tree = *tree_;
  if (tree.root().edges.size() == 1) return normal_action(known, side, why);
  const auto deadline = Clock::now() + budget.time_limit;
  int worlds = 0;
  auto more = [&] {
    if (worlds == 0) return true;
    if (worlds >= budget.worlds || (budget.playouts > 0 && tree.spent() >= budget.playouts)) return false;
    return budget.time_limit.count() == 0 || (worlds % 16 != 0) || Clock::now() < deadline;
  };
  while (more()) {
    tree.round(sight.determinize(known, side, rng), rng);
    ++worlds;
  }
  // The choice tried most, which the rule only keeps trying while it keeps winning.
  const auto& edges = tree.root().edges;
  std::size_t best = 0, second = edges.size();
  for (std::size_t i = 1; i < edges.size(); ++i)
    if (edges[i].visits > edges[best].visits) best = i;
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (i != best && (second == edges.size() || edges[i].visits > edges[second].visits)) second = i;
  if (why) {
    *why = edges[best].action.text() + ": won " + percent(edges[best].wins, edges[best].visits) + " of " +
           std::to_string(edges[best].visits) + " playouts in " + std::to_string(tree.root().visits) + " worlds";
    if (second < edges.size())
      *why += " (next best, " + edges[second].action.text() + ": " + percent(edges[second].wins, edges[second].visits) +
              " of " + std::to_string(edges[second].visits) + ")";
  }
  return edges[best].action;
}

Action hard_action(const Game& known, Side side, const Sight& sight, Rng& rng, const SearchBudget& budget,
                   std::string* why) {
  return HardSearch().decide(known, side, sight, rng, budget, why);
}

}  // namespace vesk::server
