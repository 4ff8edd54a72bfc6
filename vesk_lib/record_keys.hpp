// Each record's JSON keys, in the order the writer puts them, with the member each one
// names: the one place where a key is spelled, which the reader and the writer both use.
#pragma once

#include <string_view>
#include <tuple>

#include "vesk_lib/session.hpp"

namespace vesk::record_keys {

// Omit: a reference left out of the text when absent, rather than written as null.
template <class R, class M, bool Omit>
struct Key {
  // The writer copies this between quotes byte for byte with no escaping, so a key must hold
  // nothing that JSON would need escaped. With its four extra characters it must also fit the
  // sink's kRoom of 480 bytes.
  std::string_view name;
  // M selects the writer's value() overload at compile time, so a member of a new type needs an
  // overload there first.
  M R::*member;
};

// R and M are deduced from the member pointer. The key is written whatever the value: zero and
// false appear as they are, an absent reference or list as null.
template <class R, class M>
constexpr Key<R, M, false> key(std::string_view name, M R::*member) {
  return {name, member};
}

// The writer tests !v before it writes the key, so a skipped member leaves no stray comma. Use it
// for references: on a number or a bool the same test would also drop 0 or false.
template <class R, class M>
constexpr Key<R, M, true> omitted_when_absent(std::string_view name, M R::*member) {
  return {name, member};
}

// Table<R>::name is the record's name in error texts; Table<R>::keys its keys in order.
template <class R>
struct Table;

// The primary template is only declared, so writing a record that has no specialisation fails to
// compile.
template <>
struct Table<SessionCommandResult> {
  static constexpr std::string_view name = "SessionCommandResult";
  // Each entry has its own type, hence a tuple and not an array; the writer folds over it from
  // first to last, so moving an entry reorders the output.
  static constexpr std::tuple keys{
      key("player_id", &SessionCommandResult::ID),
      key("match_id", &SessionCommandResult::MatchID),
      key("result", &SessionCommandResult::Result),
      omitted_when_absent("game_result", &SessionCommandResult::GameResult),
  };
};

template <>
struct Table<SessionCommand> {
  static constexpr std::string_view name = "SessionCommand";
  static constexpr std::tuple keys{
      key("player_id", &SessionCommand::ID),
      key("match_id", &SessionCommand::MatchID),
      key("command", &SessionCommand::Command),
      omitted_when_absent("game_command", &SessionCommand::GameCommand),
  };
};

template <>
struct Table<Command> {
  static constexpr std::string_view name = "Command";
  static constexpr std::tuple keys{
      key("player_id", &Command::PlayerID),
      key("type", &Command::Type),
      key("cmd", &Command::Cmd),
  };
};

template <>
struct Table<CommandResult> {
  static constexpr std::string_view name = "CommandResult";
  // Each of the last three is tested on its own, and nothing here requires exactly one. With just
  // StateResult set, the keys written are player_id, result_type and state_result.
  static constexpr std::tuple keys{
      key("player_id", &CommandResult::PlayerID),
      key("result_type", &CommandResult::ResultType),
      omitted_when_absent("state_result", &CommandResult::StateResult),
      omitted_when_absent("action_result", &CommandResult::ActionResult),
      omitted_when_absent("debug_result", &CommandResult::DebugResult),
  };
};

template <>
struct Table<GameView> {
  static constexpr std::string_view name = "GameView";
  static constexpr std::tuple keys{
      key("board", &GameView::Board),
      key("player", &GameView::Player),
      key("deck_size", &GameView::DeckSize),
      key("enemy_life", &GameView::EnemyLife),
      key("enemy_deck_size", &GameView::EnemyDeckSize),
      key("enemy_hand_size", &GameView::EnemyHandSize),
      key("current_turn", &GameView::CurrentTurn),
      key("can_draw", &GameView::CanDraw),
      key("has_drawn", &GameView::HasDrawn),
      key("game_status", &GameView::Status),
  };
};

template <>
struct Table<Board> {
  static constexpr std::string_view name = "Board";
  // These spellings are the message format itself: changing one changes what is both read and
  // written. A row read from one card goes back out as that card and three nulls.
  static constexpr std::tuple keys{
      key("sentinal", &Board::Sentinal),
      key("scourge", &Board::Scourge),
  };
};

template <>
struct Table<Player> {
  static constexpr std::string_view name = "Player";
  // With Hand absent and the rest at their defaults this gives
  // {"name":"","id":0,"hand":null,"life":0,"ready":false}; an empty Hand gives [] instead.
  static constexpr std::tuple keys{
      key("name", &Player::Name),
      key("id", &Player::Id),
      key("hand", &Player::Hand),
      key("life", &Player::Life),
      key("ready", &Player::Ready),
  };
};

template <>
struct Table<Deck> {
  static constexpr std::string_view name = "Deck";
  static constexpr std::tuple keys{
      key("cards", &Deck::Cards),
  };
};

template <>
struct Table<Card> {
  static constexpr std::string_view name = "Card";
  static constexpr std::tuple keys{
      key("type", &Card::Type),
      key("base_power", &Card::BasePower),
      key("power", &Card::Power),
      key("id", &Card::Id),
      key("sick", &Card::Sick),
      key("counters", &Card::Counters),
      key("owner", &Card::Owner),
      key("position", &Card::Position),
      key("spell", &Card::Spell),
      key("effects", &Card::Effects),
  };
};

// Its keys are its field names: it has none of its own.
template <>
struct Table<Effect> {
  static constexpr std::string_view name = "Effect";
  // Capitals count in the output: "Owner" here and "owner" in Card are different keys.
  static constexpr std::tuple keys{
      key("Owner", &Effect::Owner),
      key("Target", &Effect::Target),
      key("ID", &Effect::ID),
  };
};

}  // namespace vesk::record_keys
