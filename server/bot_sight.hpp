// What one side has seen of a game, and games it cannot tell from the real one.
//
// A view shows the board, one's own hand and the sizes of the rest. Every card that ever showed
// is remembered by its id, so the cards not yet seen are known to be the rest of a deck of
// kDeckSize holding every type at least once, the others drawn at random: the way the server
// deals them. A determinized game deals those unseen cards at random into the hidden places.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "server/cards.hpp"
#include "server/game.hpp"

namespace vesk::server {

class Sight {
 public:
  // Remembers every card the view shows.
  void note(const GameView& view);

  // The game as far as the view shows it, turns begun so far as given; the hidden cards (both
  // decks, the other side's hand) are placeholders.
  static Game known_game(const GameView& view, std::int64_t turns);

  // known with its placeholders replaced by cards drawn from those side has not seen.
  Game determinize(const Game& known, Side side, Rng& rng) const;

 private:
  std::vector<CardType> unseen_types(Side owner, std::size_t count, Rng& rng) const;

  std::array<std::vector<std::pair<Uuid, CardType>>, 2> seen_;  // by owner, Sentinal first
};

}  // namespace vesk::server
