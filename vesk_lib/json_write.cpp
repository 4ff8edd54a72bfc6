#include "vesk_lib/json_write.hpp"

#include <charconv>

namespace vesk::json_write {
namespace {

void integer(Sink& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void boolean(Sink& out, bool v) { out += v ? "true" : "false"; }

void uuid(Sink& out, const Uuid& id) {
  char* p = out.reserve(38);
  p[0] = '"';
  id.write_to(p + 1);
  p[37] = '"';
  out.commit(p + 38);
}

void effect(Sink& out, const Effect& e) {
  out += "{\"Owner\":";
  uuid(out, e.Owner);
  out += ",\"Target\":";
  uuid(out, e.Target);
  out += ",\"ID\":";
  integer(out, e.ID);
  out += '}';
}

// An absent reference is written as null.
template <class T, class Write>
void ref(Sink& out, const Ref<T>& item, Write write) {
  if (item)
    write(out, *item);
  else
    out += "null";
}

// An absent list is written as null, an empty one as [].
template <class T, class Write>
void list(Sink& out, const List<Ref<T>>& items, Write write) {
  if (!items) {
    out += "null";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& item : *items) {
    if (!first) out += ',';
    first = false;
    ref(out, item, write);
  }
  out += ']';
}

void row(Sink& out, const std::array<Ref<Card>, 4>& slots) {
  out += '[';
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) out += ',';
    ref(out, slots[i], card);
  }
  out += ']';
}

}  // namespace

void card(Sink& out, const Card& c) {
  out += "{\"type\":";
  integer(out, c.Type);
  out += ",\"base_power\":";
  integer(out, c.BasePower);
  out += ",\"power\":";
  integer(out, c.Power);
  out += ",\"id\":";
  uuid(out, c.Id);
  out += ",\"sick\":";
  boolean(out, c.Sick);
  out += ",\"counters\":";
  integer(out, c.Counters);
  out += ",\"owner\":";
  integer(out, c.Owner);
  out += ",\"position\":";
  integer(out, c.Position);
  out += ",\"spell\":";
  boolean(out, c.Spell);
  out += ",\"effects\":";
  list(out, c.Effects, effect);
  out += '}';
}

void board(Sink& out, const Board& b) {
  out += "{\"sentinal\":";
  row(out, b.Sentinal);
  out += ",\"scourge\":";
  row(out, b.Scourge);
  out += '}';
}

void deck(Sink& out, const Deck& d) {
  out += "{\"cards\":";
  list(out, d.Cards, card);
  out += '}';
}

void player(Sink& out, const Player& p) {
  out += "{\"name\":";
  string(out, p.Name);
  out += ",\"id\":";
  integer(out, p.Id);
  out += ",\"hand\":";
  list(out, p.Hand, card);
  out += ",\"life\":";
  integer(out, p.Life);
  out += ",\"ready\":";
  boolean(out, p.Ready);
  out += '}';
}

void game_view(Sink& out, const GameView& v) {
  out += "{\"board\":";
  ref(out, v.Board, board);
  out += ",\"player\":";
  ref(out, v.Player, player);
  out += ",\"deck_size\":";
  integer(out, v.DeckSize);
  out += ",\"enemy_life\":";
  integer(out, v.EnemyLife);
  out += ",\"enemy_deck_size\":";
  integer(out, v.EnemyDeckSize);
  out += ",\"enemy_hand_size\":";
  integer(out, v.EnemyHandSize);
  out += ",\"current_turn\":";
  integer(out, v.CurrentTurn);
  out += ",\"can_draw\":";
  boolean(out, v.CanDraw);
  out += ",\"has_drawn\":";
  boolean(out, v.HasDrawn);
  out += ",\"game_status\":";
  integer(out, v.Status);
  out += '}';
}

void command(Sink& out, const Command& c) {
  out += "{\"player_id\":";
  integer(out, c.PlayerID);
  out += ",\"type\":";
  string(out, c.Type);
  out += ",\"cmd\":";
  string(out, c.Cmd);
  out += '}';
}

void command_result(Sink& out, const CommandResult& r) {
  out += "{\"player_id\":";
  integer(out, r.PlayerID);
  out += ",\"result_type\":";
  string(out, r.ResultType);
  if (r.StateResult) {
    out += ",\"state_result\":";
    game_view(out, *r.StateResult);
  }
  if (r.ActionResult) {
    out += ",\"action_result\":";
    deck(out, *r.ActionResult);
  }
  if (r.DebugResult) {
    out += ",\"debug_result\":";
    any(out, *r.DebugResult);
  }
  out += '}';
}

}  // namespace vesk::json_write

namespace vesk {

void write_json(std::string& text, const SessionCommand& c) {
  json_write::Sink out(text);
  out += "{\"player_id\":";
  json_write::uuid(out, c.ID);
  out += ",\"match_id\":";
  json_write::uuid(out, c.MatchID);
  out += ",\"command\":";
  json_write::string(out, c.Command);
  if (c.GameCommand) {
    out += ",\"game_command\":";
    json_write::command(out, *c.GameCommand);
  }
  out += "}\n";
  out.finish();
}

void write_json(std::string& text, const SessionCommandResult& r) {
  json_write::Sink out(text);
  out += "{\"player_id\":";
  json_write::uuid(out, r.ID);
  out += ",\"match_id\":";
  json_write::uuid(out, r.MatchID);
  out += ",\"result\":";
  json_write::string(out, r.Result);
  if (r.GameResult) {
    out += ",\"game_result\":";
    json_write::command_result(out, *r.GameResult);
  }
  out += "}\n";
  out.finish();
}

std::string to_json(const SessionCommand& command) {
  std::string out;
  write_json(out, command);
  return out;
}

std::string to_json(const SessionCommandResult& result) {
  std::string out;
  write_json(out, result);
  return out;
}

}  // namespace vesk
