#include "players.hpp"

#include <optional>

#include "server/bot_plan.hpp"

namespace strength {
namespace {

using namespace vesk::server;

// The hand card of the most power, the first of them on a tie; 0 for an empty hand.
std::size_t strongest(const Seat& seat) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < seat.hand.size(); ++i)
    if (seat.hand[i].Power > seat.hand[best].Power) best = i;
  return best;
}

// Hand card `card` played into the first free slot, when there is a hand and a free slot.
std::optional<std::string> into_first_free_slot(const Seat& seat, std::size_t card) {
  if (seat.hand.empty()) return std::nullopt;
  for (std::size_t s = 0; s < kSlots; ++s)
    if (!seat.board[s]) return Action::play(card, s).text();
  return std::nullopt;
}

template <class Slot>
bool can_attack(const Slot& card) {
  return card && !card->Sick && !card->Spell;
}

// Picks uniformly among every action the rules take at that moment.
class RandomPlayer : public Player {
 public:
  explicit RandomPlayer(std::uint64_t seed) : rng_(seed) {}
  std::string move(const GameView& view) override {
    Game game = Sight::known_game(view, 1);
    Side side = view.Player->Id;
    const Seat& mine = game.seat(side);
    std::vector<Action> legal{Action::end()};
    if (!game.has_drawn) legal.push_back(Action::draw());
    for (std::size_t s = 0; s < kSlots; ++s) {
      const auto& card = mine.board[s];
      if (!card) {
        for (std::size_t h = 0; h < mine.hand.size(); ++h) legal.push_back(Action::play(h, s));
      } else if (can_attack(card)) {
        legal.push_back(Action::attack(s));
      }
    }
    return legal[rng_.below(legal.size())].text();
  }

 private:
  Rng rng_;
};

// Draws only while its deck has cards, fills its empty slots, never attacks.
class WallPlayer : public Player {
 public:
  std::string move(const GameView& view) override {
    Game game = Sight::known_game(view, 1);
    const Seat& mine = game.seat(view.Player->Id);
    if (!game.has_drawn && !mine.deck.empty()) return "draw";
    return into_first_free_slot(mine, 0).value_or("end");
  }
};

// The bot's plan before it had levels, for the "before" rows: draw whenever it may (from an
// empty deck too), the strongest hand card into the first free slot, attack with an awake card
// that wins or faces an empty slot.
class GreedyPlayer : public Player {
 public:
  std::string move(const GameView& view) override {
    Game game = Sight::known_game(view, 1);
    Side side = view.Player->Id;
    const Seat& mine = game.seat(side);
    const Seat& theirs = game.seat(other_side(side));
    if (!game.has_drawn) return "draw";
    if (auto play = into_first_free_slot(mine, strongest(mine))) return *play;
    for (std::size_t s = 0; s < kSlots; ++s) {
      const auto& card = mine.board[s];
      if (can_attack(card) && (!theirs.board[s] || theirs.board[s]->Power < card->Power))
        return Action::attack(s).text();
    }
    return "end";
  }
};

// Plays to hurt, as a first-time player often does: draws while its deck has cards, attacks
// with every awake card whatever it faces, then fills its free slots with its strongest cards.
class AttackerPlayer : public Player {
 public:
  std::string move(const GameView& view) override {
    Game game = Sight::known_game(view, 1);
    const Seat& mine = game.seat(view.Player->Id);
    if (!game.has_drawn && !mine.deck.empty()) return "draw";
    for (std::size_t s = 0; s < kSlots; ++s)
      if (can_attack(mine.board[s])) return Action::attack(s).text();
    return into_first_free_slot(mine, strongest(mine)).value_or("end");
  }
};

class BotPlayer : public Player {
 public:
  BotPlayer(Level level, std::uint64_t seed) : mind_(level, seed) {}
  std::string move(const GameView& view) override {
    BotMove move = mind_.decide(view).value_or(BotMove{"end", ""});
    why = move.why;
    return move.action;
  }
  void see(const GameView& view) override {
    if (view.CurrentTurn != view.Player->Id) (void)mind_.decide(view);
  }

 private:
  Mind mind_;
};

}  // namespace

std::unique_ptr<Player> make_player(const std::string& name, std::uint64_t seed) {
  if (name == "random") return std::make_unique<RandomPlayer>(seed);
  if (name == "wall") return std::make_unique<WallPlayer>();
  if (name == "greedy") return std::make_unique<GreedyPlayer>();
  if (name == "attacker") return std::make_unique<AttackerPlayer>();
  if (auto level = parse_level(name)) return std::make_unique<BotPlayer>(*level, seed);
  return nullptr;
}

}  // namespace strength
