#include "vesk_lib/json_fields.hpp"


#include "vesk_lib/session.hpp"
#include "vesk_lib/utf8.hpp"

namespace vesk::json_fields {
namespace {

// Where a member lies inside its record, measured on a record of that type: the records
// hold library types, so offsetof is not to be relied on.
template <class R, auto M>
std::ptrdiff_t offset_of() {
  static const R probe{};
  return reinterpret_cast<const char*>(&(probe.*M)) - reinterpret_cast<const char*>(&probe);
}

#define VESK_FIELD(R, key, kind, rec, M) \
  Field { key, Kind::kind, Rec::rec, offset_of<R, &R::M>() }

const Field kSessionCommandResult[] = {
    VESK_FIELD(SessionCommandResult, "player_id", Id, Card, ID),
    VESK_FIELD(SessionCommandResult, "match_id", Id, Card, MatchID),
    VESK_FIELD(SessionCommandResult, "result", Text, Card, Result),
    VESK_FIELD(SessionCommandResult, "game_result", Object, CommandResult, GameResult),
};
const Field kSessionCommand[] = {
    VESK_FIELD(SessionCommand, "player_id", Id, Card, ID),
    VESK_FIELD(SessionCommand, "match_id", Id, Card, MatchID),
    VESK_FIELD(SessionCommand, "command", Text, Card, Command),
    VESK_FIELD(SessionCommand, "game_command", Object, Command, GameCommand),
};
const Field kCommand[] = {
    VESK_FIELD(Command, "player_id", Int, Card, PlayerID),
    VESK_FIELD(Command, "type", Text, Card, Type),
    VESK_FIELD(Command, "cmd", Text, Card, Cmd),
};
const Field kCommandResult[] = {
    VESK_FIELD(CommandResult, "player_id", Int, Card, PlayerID),
    VESK_FIELD(CommandResult, "result_type", Text, Card, ResultType),
    VESK_FIELD(CommandResult, "state_result", Object, GameView, StateResult),
    VESK_FIELD(CommandResult, "action_result", Object, Deck, ActionResult),
    VESK_FIELD(CommandResult, "debug_result", Any, Card, DebugResult),
};
const Field kGameView[] = {
    VESK_FIELD(GameView, "board", Object, Board, Board),
    VESK_FIELD(GameView, "player", Object, Player, Player),
    VESK_FIELD(GameView, "deck_size", Int, Card, DeckSize),
    VESK_FIELD(GameView, "enemy_life", Int, Card, EnemyLife),
    VESK_FIELD(GameView, "enemy_deck_size", Int, Card, EnemyDeckSize),
    VESK_FIELD(GameView, "enemy_hand_size", Int, Card, EnemyHandSize),
    VESK_FIELD(GameView, "current_turn", Int, Card, CurrentTurn),
    VESK_FIELD(GameView, "can_draw", Bool, Card, CanDraw),
    VESK_FIELD(GameView, "has_drawn", Bool, Card, HasDrawn),
    VESK_FIELD(GameView, "game_status", Int, Card, Status),
};
const Field kBoard[] = {
    VESK_FIELD(Board, "sentinal", Row, Card, Sentinal),
    VESK_FIELD(Board, "scourge", Row, Card, Scourge),
};
const Field kPlayer[] = {
    VESK_FIELD(Player, "name", Text, Card, Name),
    VESK_FIELD(Player, "id", Int, Card, Id),
    VESK_FIELD(Player, "hand", List, Card, Hand),
    VESK_FIELD(Player, "life", Int, Card, Life),
    VESK_FIELD(Player, "ready", Bool, Card, Ready),
};
const Field kDeck[] = {
    VESK_FIELD(Deck, "cards", List, Card, Cards),
};
const Field kCard[] = {
    VESK_FIELD(Card, "type", Int, Card, Type),
    VESK_FIELD(Card, "base_power", Int, Card, BasePower),
    VESK_FIELD(Card, "power", Int, Card, Power),
    VESK_FIELD(Card, "id", Id, Card, Id),
    VESK_FIELD(Card, "sick", Bool, Card, Sick),
    VESK_FIELD(Card, "counters", Int, Card, Counters),
    VESK_FIELD(Card, "owner", Int, Card, Owner),
    VESK_FIELD(Card, "position", Int, Card, Position),
    VESK_FIELD(Card, "spell", Bool, Card, Spell),
    VESK_FIELD(Card, "effects", List, Effect, Effects),
};
const Field kEffect[] = {
    VESK_FIELD(Effect, "Owner", Id, Card, Owner),
    VESK_FIELD(Effect, "Target", Id, Card, Target),
    VESK_FIELD(Effect, "ID", Int, Card, ID),
};

#undef VESK_FIELD

template <class T>
void* open(void* ref) {
  auto& r = *static_cast<Ref<T>*>(ref);
  // A record met twice is filled again in place, keeping what the second one leaves out.
  if (!r) r.emplace();
  return &*r;
}

template <class T>
void clear(void* ref) {
  static_cast<Ref<T>*>(ref)->reset();
}

// Items are filled in place as well: a list met twice overwrites the first one's items.
template <class T>
void* item(void* list, std::size_t index) {
  auto& l = *static_cast<List<Ref<T>>*>(list);
  if (!l) l.emplace();
  if (index < l->size()) return &(*l)[index];
  // Hands, decks and effect lists are short; start with room for a few.
  if (l->capacity() == 0) l->reserve(4);
  return &l->emplace_back();
}

template <class T>
void finish(void* list, std::size_t count) {
  auto& l = *static_cast<List<Ref<T>>*>(list);
  if (!l) l.emplace();
  l->resize(count);
}

template <class T>
void clear_list(void* list) {
  static_cast<List<Ref<T>>*>(list)->reset();
}

template <class T>
constexpr RecOps make_ops(std::string_view name, std::span<const Field> fields) {
  return {name, fields, open<T>, clear<T>, item<T>, finish<T>, clear_list<T>};
}

// Indexed by Rec.
const RecOps kOps[] = {
    make_ops<SessionCommandResult>("SessionCommandResult", kSessionCommandResult),
    make_ops<SessionCommand>("SessionCommand", kSessionCommand),
    make_ops<Command>("Command", kCommand),
    make_ops<CommandResult>("CommandResult", kCommandResult),
    make_ops<GameView>("GameView", kGameView),
    make_ops<Board>("Board", kBoard),
    make_ops<Player>("Player", kPlayer),
    make_ops<Deck>("Deck", kDeck),
    make_ops<Card>("Card", kCard),
    make_ops<Effect>("Effect", kEffect),
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Field keys are ASCII, and the only non-ASCII characters that fold onto ASCII letters are
// U+212A KELVIN SIGN (k) and U+017F LATIN SMALL LETTER LONG S (s).
bool equal_folded(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (char want : name) {
    if (i >= key.size()) return false;
    char got = key[i];
    if (static_cast<unsigned char>(got) < 0x80) {
      ++i;
    } else {
      utf8::Decoded d = utf8::decode(key.substr(i));
      if (d.rune == 0x212a)
        got = 'k';
      else if (d.rune == 0x17f)
        got = 's';
      else
        return false;
      i += d.width;
    }
    if (lower(got) != lower(want)) return false;
  }
  return i == key.size();
}

}  // namespace

const RecOps& ops(Rec rec) { return kOps[static_cast<std::size_t>(rec)]; }

const Field* find_field_anywhere(Rec rec, std::string_view key, std::size_t& hint) {
  const auto& fields = ops(rec).fields;
  auto found = [&](std::size_t i) {
    hint = i + 1;
    return &fields[i];
  };
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (same_key(fields[i].key, key)) return found(i);
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (equal_folded(key, fields[i].key)) return found(i);
  return nullptr;
}

}  // namespace vesk::json_fields
