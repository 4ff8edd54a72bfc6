/*
 * Turns a session command, a closed connection or an expired time limit into changes of the
 * matches and a list of messages to send. A player goes from reservation to seat to running game
 * through query, join and ready; depart is the shared way out for leaving, disconnecting and
 * missing the ready limit. The maps and sets of reservations, players, lone matches and deadlines
 * describe the same state, so a change to a match or member must update them too. Raising a
 * match's version makes poll report "update" until the member is sent a fresh state.
 */
#include "server/lobby.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <boost/json/value.hpp>

namespace vesk::server {
namespace {

constexpr const char* kGenericError = "generic error";
// A match id that is not the sender's current match: unknown, someone else's, or one the
// sender has left or lost its reserved seat in.
constexpr const char* kNotYourMatch = "not in this match";

void send(Outbox& out, const Uuid& to, const Uuid& match, std::string text) {
  SessionCommandResult result;
  result.ID = to;
  result.MatchID = match;
  result.Result = std::move(text);
  out.push_back({to, std::move(result), {}});
}

// Relies on send appending at the end: out.back() is then the message just made, and the reason is
// attached to it.
void refuse(Outbox& out, const Uuid& to, const Uuid& match, std::string why) {
  send(out, to, match, kGenericError);
  out.back().refusal = std::move(why);
}

void send_to(Outbox& out, const Member& to, std::string text) {
  send(out, to.player, to.name, std::move(text));
}

// PlayerID carries the side number, 1 or 2, not the player's Uuid; the Uuid is already in the
// enclosing message.
void send_game_result(Outbox& out, const Member& to, CommandResult game) {
  game.PlayerID = to.side;
  send_to(out, to, "played");
  out.back().message.GameResult = std::move(game);
}

void send_sides(Outbox& out, const Match& match, const std::string& text) {
  for (const auto& m : match.members) send_to(out, m, text);
}

// Recording the version in seen is what quiets poll: at version 7 with seen 7 it answers "", and
// after the next change, 8 > 7, it answers "update".
void send_state(Outbox& out, const Match& match, Member& to) {
  CommandResult game;
  game.ResultType = "s";
  game.StateResult = view_of(match.game, to.side);
  to.seen = match.version;
  send_game_result(out, to, std::move(game));
}

// Leaves seen alone, so asking for the counters does not hide a pending "update". The commands
// figure includes this very request, which play has counted already.
void send_debug(Outbox& out, const Match& match, const Member& to) {
  const Counters& c = match.game.counters;
  boost::json::object o;
  o["version"] = match.version;
  o["commands"] = match.commands;
  o["status"] = match.game.status;
  o["turns"] = c.turns;
  o["draws"] = c.draws;
  o["plays"] = c.plays;
  o["attacks"] = c.attacks;
  o["destroyed"] = c.destroyed;
  o["effects"] = c.effects;
  CommandResult game;
  game.ResultType = "d";
  game.DebugResult = std::make_shared<const boost::json::value>(std::move(o));
  send_game_result(out, to, std::move(game));
}

// Every status but kSentinalWon reads as a Scourge win, so callers first make sure that the game
// was won.
std::string win_text(GameStatus status) {
  return status == kSentinalWon ? "Sentinal wins" : "Scourge wins";
}

Outbox generic_error(const Uuid& to, const Uuid& match, std::string why) {
  Outbox out;
  refuse(out, to, match, std::move(why));
  return out;
}

}  // namespace

// The pointer goes into the members vector, so seating or removing a member invalidates it.
Member* Match::member(const Uuid& player) {
  for (auto& m : members)
    if (m.player == player) return &m;
  return nullptr;
}

Member* Match::member_on(Side side) {
  for (auto& m : members)
    if (m.side == side) return &m;
  return nullptr;
}

const Match* Lobby::find_match(const Uuid& id) const {
  auto it = matches_.find(id);
  return it == matches_.end() ? nullptr : &it->second;
}

const Match* Lobby::match_of(const Uuid& player) const {
  auto it = player_match_.find(player);
  return it == player_match_.end() ? nullptr : find_match(it->second);
}

Side Lobby::side_of(const Uuid& player) const {
  if (const Match* match = match_of(player))
    for (const auto& m : match->members)
      if (m.player == player) return m.side;
  return kNoSide;
}

// The sender must use the name it was given, which may differ from the id its match is stored
// under. The lookups are unchecked: a player_match_ entry must exist only while the match does and
// lists the player.
Match* Lobby::own_match(const Uuid& player, const Uuid& match_id) {
  auto it = player_match_.find(player);
  if (it == player_match_.end()) return nullptr;
  Match& match = matches_.at(it->second);
  return match.member(player)->name == match_id ? &match : nullptr;
}

bool Lobby::reserved_as(const Uuid& player, const Uuid& match_id) const {
  auto it = reserved_.find(player);
  return it != reserved_.end() && it->second.name == match_id;
}

Uuid Lobby::fresh_id() {
  Uuid id = rng_.uuid();
  while (id.is_nil() || id == pending_name_ || matches_.count(id)) id = rng_.uuid();
  return id;
}

// The match a join would seat the player in now, as far as it can be known: the lone
// player's, else the next new one, which two queries share.
Uuid Lobby::next_name() {
  if (!lone_.empty()) return lone_.begin()->second;
  // With nobody waiting, the first two queries get one name and the third a new one. A name that
  // has become a match id is replaced too, since that match is no longer waiting for a partner.
  if (pending_name_.is_nil() || pending_holders_ >= 2 || matches_.count(pending_name_)) {
    pending_name_ = fresh_id();
    pending_holders_ = 0;
  }
  ++pending_holders_;
  return pending_name_;
}

// To be called after a change of status or membership; repeating it does no harm. Keys start with
// the creation order, so the first entry of lone_ is the oldest waiting match.
void Lobby::refresh_lone(const Match& match) {
  auto key = std::make_pair(match.order, match.id);
  if (match.game.status == kWaiting && match.members.size() == 1)
    lone_.insert(key);
  else
    lone_.erase(key);
}

void Lobby::time_turn(Match& match) {
  // The set's key contains the time, so the old entry has to be erased before turn_ends is cleared
  // or overwritten.
  if (match.turn_ends) deadlines_.erase({*match.turn_ends, Limit::turn, match.id});
  match.turn_ends.reset();
  if (match.game.status != kRunning) return;
  match.turn_ends = clock_() + times_.turn;
  deadlines_.insert({*match.turn_ends, Limit::turn, match.id});
}

void Lobby::untime_ready(Member& member) {
  if (member.ready_by) deadlines_.erase({*member.ready_by, Limit::ready, member.player});
  member.ready_by.reset();
}

void Lobby::drop_reservation(std::map<Uuid, Reservation>::iterator it) {
  // The deadline goes first, as its key is read through the iterator that the last line
  // invalidates.
  deadlines_.erase({it->second.due, Limit::reservation, it->first});
  // next_name does not count reservations handed out for a lone match, yet that match may bear the
  // pending name. The check against 0 keeps such reservations from driving the count negative.
  if (it->second.name == pending_name_ && pending_holders_ > 0) --pending_holders_;
  reserved_.erase(it);
}

Outbox Lobby::handle(const SessionCommand& command) {
  const std::string& word = command.Command;
  if (word == "query") return query(command.ID);
  if (word == "join") return join(command.ID, command.MatchID);
  if (word == "leave") return leave(command.ID, command.MatchID);
  if (word == "play") return play(command);
  if (word == "poll") return poll(command.ID, command.MatchID);
  return generic_error(command.ID, command.MatchID, "unknown command");
}

Outbox Lobby::disconnect(const Uuid& player) { return depart(player, false); }

std::optional<Clock::time_point> Lobby::next_deadline() const {
  if (deadlines_.empty()) return std::nullopt;
  return deadlines_.begin()->at;
}

Outbox Lobby::expire_due() {
  Outbox out;
  // The time is read once, so a turn limit of positive length armed inside the loop lies after now
  // and the loop comes to an end.
  Clock::time_point now = clock_();
  while (!deadlines_.empty() && deadlines_.begin()->at <= now) {
    // A copy, because the handlers below erase entries from deadlines_ and would leave a reference
    // dangling.
    Deadline due = *deadlines_.begin();
    switch (due.limit) {
      case Limit::reservation:
        if (auto it = reserved_.find(due.who); it != reserved_.end()) drop_reservation(it);
        break;
      case Limit::ready: {
        Outbox gone = depart(due.who, true);
        out.insert(out.end(), gone.begin(), gone.end());
        break;
      }
      case Limit::turn:
        // The at() holds because depart disarms a match's turn limit before erasing the match.
        end_turn_in_time(matches_.at(due.who), out);
        break;
    }
    deadlines_.erase(due);  // when its handling has not already
  }
  return out;
}

Outbox Lobby::query(const Uuid& player) {
  Outbox out;
  if (auto it = player_match_.find(player); it != player_match_.end()) {
    Match& current = matches_.at(it->second);
    if (current.game.status == kWaiting || current.game.status == kRunning) {
      send_to(out, *current.member(player), "found");
      return out;
    }
    // Giving up the old seat first keeps a player from holding a seat and a reservation together,
    // which depart depends on.
    out = depart(player, false);  // a finished game: look for a new one
  }
  // A repeated query keeps its reservation, and so does not hold it longer.
  if (auto it = reserved_.find(player); it != reserved_.end()) {
    send(out, player, it->second.name, "found");
    return out;
  }
  // The due time is stored both here and in deadlines_, so that drop_reservation can rebuild the
  // exact key.
  Reservation r{next_name(), clock_() + times_.reserve};
  reserved_[player] = r;
  deadlines_.insert({r.due, Limit::reservation, player});
  send(out, player, r.name, "found");
  return out;
}

Outbox Lobby::join(const Uuid& player, const Uuid& match_id) {
  if (Match* match = own_match(player, match_id); match)
    return generic_error(player, match_id, "already joined");
  auto it = reserved_.find(player);
  if (it == reserved_.end() || it->second.name != match_id)
    return generic_error(player, match_id, kNotYourMatch);
  drop_reservation(it);
  Match* match = nullptr;
  // A waiting player comes before the id asked for: the newcomer is seated there and keeps
  // match_id only as its name.
  if (!lone_.empty()) {
    match = &matches_.at(lone_.begin()->second);
  } else {
    // The id may be taken. Say two queries share A and the first player joins; a third query is
    // then given A as well. Once the second player has joined, match A is full, so the third
    // player's join opens a match under a fresh id, while that player goes on using A.
    Uuid id = matches_.count(match_id) ? fresh_id() : match_id;
    match = &matches_[id];
    match->id = id;
    match->order = next_order_++;
  }
  Outbox out;
  Member me{player, match_id, kNoSide, 0, clock_() + times_.ready};
  seat(*match, me, false, out);
  return out;
}

// Takes the member by value, since pair_lone_players passes one whose old match is gone. Sentinal
// is filled first, so a newcomer beside a remaining Scourge player becomes Sentinal.
void Lobby::seat(Match& match, Member member, bool ready, Outbox& out) {
  member.side = match.member_on(kSentinal) ? kScourge : kSentinal;
  // Set before the version is raised, so the newcomer's first poll answers "update".
  member.seen = match.version;
  if (member.ready_by) deadlines_.insert({*member.ready_by, Limit::ready, member.player});
  match.members.push_back(member);
  player_match_[member.player] = match.id;
  ++match.version;
  refresh_lone(match);
  // Taken only after push_back, which may move the vector's elements.
  Member& me = match.members.back();
  send_to(out, me, me.side == kSentinal ? "joined p1" : "joined p2");
  for (const auto& m : match.members)
    if (m.player != me.player) send_to(out, m, std::string(side_name(me.side)) + " joined");
  send_sides(out, match, "update");
  // The parameter hides the method of the same name, hence this->. The call can start the game at
  // once if the other side is ready.
  if (ready) this->ready(match, me, out);
}

Outbox Lobby::leave(const Uuid& player, const Uuid& match_id) {
  // The nil id means "whatever match I am in", and answers "left" even when in none, so a
  // client leaving on an interrupt hears back at once.
  if (!match_id.is_nil() && !own_match(player, match_id) && !reserved_as(player, match_id))
    return generic_error(player, match_id, kNotYourMatch);
  return depart(player, true);
}

Outbox Lobby::depart(const Uuid& player, bool tell_leaver) {
  Outbox out;
  // A player holds either a reservation or a seat, so dropping the reservation is all there is to
  // do.
  if (auto it = reserved_.find(player); it != reserved_.end()) {
    if (tell_leaver) send(out, player, it->second.name, "left");
    drop_reservation(it);
    return out;
  }
  auto where = player_match_.find(player);
  if (where == player_match_.end()) {
    if (tell_leaver) send(out, player, Uuid{}, "left");
    return out;
  }
  Match& match = matches_.at(where->second);
  player_match_.erase(where);
  // A copy, because the name and side are still needed after the member is erased from the vector.
  Member gone = *match.member(player);
  untime_ready(gone);
  std::erase_if(match.members, [&](const Member& m) { return m.player == player; });
  if (tell_leaver) send_to(out, gone, "left");
  // Once a game is decided, leaving it is no news: the winner's message stays on screen.
  if (match.game.status == kRunning) {
    // This settles the status, and only then does time_turn see a game that is not running and
    // disarm its limit.
    give_up(match.game, gone.side);
    time_turn(match);
    ++match.version;
    // The result first: a client that ends its game on hearing it ends it as a winner.
    if (match.game.status != kAbandoned) send_sides(out, match, win_text(match.game.status));
    send_sides(out, match, std::string(side_name(gone.side)) + " player has left");
    send_sides(out, match, "update");
  } else if (match.game.status == kWaiting) {
    send_sides(out, match, std::string(side_name(gone.side)) + " player has left");
    // Readiness belongs to the seat, not the member, so it must be cleared or the next player
    // seated there would count as ready.
    match.game.seat(gone.side).ready = false;
  }
  if (match.members.empty()) {
    // Entries that name the match go before the match itself; one left behind would make a later
    // matches_.at throw.
    lone_.erase({match.order, match.id});
    time_turn(match);
    matches_.erase(match.id);
  } else {
    refresh_lone(match);
    pair_lone_players(out);
  }
  return out;
}

void Lobby::pair_lone_players(Outbox& out) {
  // Each round takes two entries out of lone_: the newer match is erased here, and the older drops
  // out in seat, having two members again.
  while (lone_.size() >= 2) {
    Match& older = matches_.at(lone_.begin()->second);
    Match& newer = matches_.at(std::prev(lone_.end())->second);
    // The member and its readiness are copied out before the newer match, which holds both, is
    // erased.
    Member mover = newer.members.front();
    bool was_ready = newer.game.seat(mover.side).ready;
    // Only the entry goes; mover keeps ready_by, and seat inserts the same moment again, so moving
    // gains the player no time.
    if (mover.ready_by) deadlines_.erase({*mover.ready_by, Limit::ready, mover.player});
    lone_.erase({newer.order, newer.id});
    player_match_.erase(mover.player);
    matches_.erase(newer.id);
    seat(older, mover, was_ready, out);
  }
}

Outbox Lobby::poll(const Uuid& player, const Uuid& match_id) {
  Outbox out;
  Match* match = own_match(player, match_id);
  if (!match) {
    if (!reserved_as(player, match_id)) return generic_error(player, match_id, kNotYourMatch);
    send(out, player, match_id, "");  // nothing happens to a reservation but its end
    return out;
  }
  Member& me = *match->member(player);
  // Polling leaves seen as it is, so "update" is repeated until the member is sent a state.
  send_to(out, me, match->version > me.seen ? "update" : "");
  return out;
}

Outbox Lobby::play(const SessionCommand& command) {
  Match* match = own_match(command.ID, command.MatchID);
  if (!match) {
    bool reserved = reserved_as(command.ID, command.MatchID);
    return generic_error(command.ID, command.MatchID, reserved ? "not joined" : kNotYourMatch);
  }
  Member* me = match->member(command.ID);
  if (!command.GameCommand) return generic_error(command.ID, command.MatchID, "no game command");
  // Counts refused game commands too, but not those without a game command or from a player
  // outside the match.
  ++match->commands;
  const Command& game_command = *command.GameCommand;
  if (game_command.Type == "s") return state_command(*match, *me, game_command.Cmd);
  if (game_command.Type == "a") return action_command(*match, *me, game_command.Cmd);
  return generic_error(command.ID, command.MatchID, "unknown game command type");
}

Outbox Lobby::state_command(Match& match, Member& member, const std::string& text) {
  Outbox out;
  if (text == "ready") {
    if (match.game.status != kWaiting)
      return generic_error(member.player, member.name, "game already started");
    if (match.game.seat(member.side).ready)
      return generic_error(member.player, member.name, "already ready");
    ready(match, member, out);
  } else if (text == "g") {
    send_state(out, match, member);
  } else if (text == "debug") {
    send_debug(out, match, member);
  } else {
    refuse(out, member.player, member.name, "unknown state command");
  }
  return out;
}

void Lobby::ready(Match& match, Member& member, Outbox& out) {
  match.game.seat(member.side).ready = true;
  untime_ready(member);
  ++match.version;
  send_sides(out, match, std::string(side_name(member.side)) + " player is ready");
  Member* sentinal = match.member_on(kSentinal);
  Member* scourge = match.member_on(kScourge);
  bool both = sentinal && scourge && match.game.seat(kSentinal).ready &&
              match.game.seat(kScourge).ready;
  if (!both) {
    send_sides(out, match, "update");
    return;
  }
  // Needs the waiting status, which state_command and seat's callers ensure. The turn limit is
  // armed afterwards because time_turn only arms a running game.
  start_game(match.game, rng_);
  ++match.version;
  refresh_lone(match);
  time_turn(match);
  send_sides(out, match, "Sentinal turn");
  send_sides(out, match, "update");
  // A client only asks for states once it holds one, so the first comes unasked.
  send_state(out, match, *sentinal);
  send_state(out, match, *scourge);
}

Outbox Lobby::action_command(Match& match, Member& member, const std::string& text) {
  // Remembered before the action, as announce_turn can tell a new turn only by comparison.
  Side turn_before = match.game.turn;
  auto answer = apply_action(match.game, member.side, text);
  // A failed action leaves the game unchanged, so the version stays and the opponent hears
  // nothing.
  if (!answer) return generic_error(member.player, member.name, answer.error());
  ++match.version;
  Outbox out;
  if (answer->has_value()) {
    CommandResult game;
    game.ResultType = "a";
    // The first star opens the Result, the second the optional Deck inside it, which "end" leaves
    // empty.
    game.ActionResult = std::move(**answer);
    send_game_result(out, member, std::move(game));
  }
  announce_turn(match, turn_before, out);
  return out;
}

void Lobby::end_turn_in_time(Match& match, Outbox& out) {
  Side turn_before = match.game.turn;
  end_turn(match.game);
  ++match.version;
  announce_turn(match, turn_before, out);
}

// What follows a change of the game: a new turn or the result, and "update".
void Lobby::announce_turn(Match& match, Side turn_before, Outbox& out) {
  const Game& g = match.game;
  // The limit is armed afresh only for a new turn or disarmed at the end. Drawing or playing keeps
  // the old one: with a 60 second limit, a card played at second 50 still leaves 10 seconds.
  if (g.turn != turn_before || g.status != kRunning) time_turn(match);
  if (g.status == kRunning && g.turn != turn_before)
    send_sides(out, match, std::string(side_name(g.turn)) + " turn");
  if (g.status == kSentinalWon || g.status == kScourgeWon) send_sides(out, match, win_text(g.status));
  send_sides(out, match, "update");
}

}  // namespace vesk::server
