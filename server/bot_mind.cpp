#include "server/bot_mind.hpp"

namespace vesk::server {

std::optional<BotMove> Mind::decide(const GameView& view) {
  sight_.note(view);
  if (view.Status != kRunning || !view.Player || !view.Board) return std::nullopt;
  Side side = view.Player->Id;
  if ((side != kSentinal && side != kScourge) || view.CurrentTurn != side) return std::nullopt;
  // Sentinal's k-th turn is turn 2k - 1 of the game, Scourge's 2k; a turn the lobby ended for
  // this side is missed, which only makes the limit seem further off.
  if (ended_on_) {
    sight_.judge_their_turn(*ended_on_, view);
    ended_on_.reset();
  }
  std::int64_t turns = 2 * turns_ended_ + (side == kSentinal ? 1 : 2);
  Game known = Sight::known_game(view, turns);
  BotMove move;
  Action action;
  switch (level_) {
    case Level::easy: action = easy_action(known, side, rng_, played_, &move.why); break;
    case Level::normal: action = normal_action(known, side, &move.why); break;
    case Level::hard: action = search_.decide(known, side, sight_, rng_, budget_, &move.why); break;
  }
  move.action = action.text();
  if (action.kind == Action::Kind::play) played_ = true;
  if (action.kind == Action::Kind::end) {
    ++turns_ended_;
    played_ = false;
    ended_on_ = view;
  }
  return move;
}

}  // namespace vesk::server
