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

  // Compares the view on which this side ended its turn with the one that began its next, to
  // see what the other side left undone that the normal plan never leaves: a draw from a deck
  // with cards, an attack on an empty slot or a weaker card.
  void judge_their_turn(const GameView& before, const GameView& after);
  // How often the other side has left such a move undone; a playout lets it make a random move
  // that often, so a careless player is not feared as a careful one. Starts near 0.
  double slip_rate() const;

 private:
  std::vector<CardType> unseen_types(Side owner, std::size_t count, Rng& rng) const;

  std::array<std::vector<std::pair<Uuid, CardType>>, 2> seen_;  // by owner, Sentinal first
  int chances_ = 0;  // moves the normal plan would have made in the other side's turns
  int slips_ = 0;    // of those, left undone
};

}  // namespace vesk::server
