#include "vesk_lib/game_view.hpp"

namespace vesk {

void append_v(std::string& out, const GameView& view) {
  // Without a player there is nobody's hand or life to show, so those print empty.
  static const List<Ref<Card>> kNoHand;
  const List<Ref<Card>>& hand = view.Player ? view.Player->Hand : kNoHand;
  const std::int64_t life = view.Player ? view.Player->Life : 0;
  detail::formatv_into(out,
                       "Enemy Life: %v Enemy Hand Size: %v Enemy DeckSize: %v\n\n%v\n\n%v\n"
                       "You Life: %v\nCT:%v CD: %v, HD %v, Status: %v\n",
                       view.EnemyLife, view.EnemyHandSize, view.EnemyDeckSize, view.Board, hand,
                       life, view.CurrentTurn, view.CanDraw, view.HasDrawn, view.Status);
}

std::string game_view_form(const GameView& view) {
  std::string out;
  append_v(out, view);
  return out;
}

}  // namespace vesk
