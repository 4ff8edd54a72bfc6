/*
 * Turns a player's command into changes to a match and a list of messages to deliver. handle picks
 * the method by the command word; query, join and ready take a match from a reserved seat to a
 * started game, and play passes game commands on to the rules. player_match_, matches_ and open_
 * describe the same seats and must change together, as they do in query and depart. Each member's
 * seen is compared with the match's version, which lets poll tell whether a newer state is
 * waiting.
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

// The message is appended last, and refuse and send_game_result rely on that when they fill in
// further fields through out.back().
void send(Outbox& out, const Uuid& to, const Uuid& match, std::string text) {
  SessionCommandResult result;
  result.ID = to;
  result.MatchID = match;
  result.Result = std::move(text);
  out.push_back({to, std::move(result), {}});
}

void refuse(Outbox& out, const Uuid& to, const Uuid& match, std::string why) {
  send(out, to, match, kGenericError);
  out.back().refusal = std::move(why);
}

void send_game_result(Outbox& out, const Match& match, const Member& to, CommandResult game) {
  // Inside a game result the player is named by side number, 1 or 2, not by UUID.
  game.PlayerID = to.side;
  send(out, to.player, match.id, "played");
  out.back().message.GameResult = std::move(game);
}

// To every member who has a side; reserved seats hear nothing of the game.
void send_sides(Outbox& out, const Match& match, const std::string& text) {
  for (const auto& m : match.members)
    if (m.side != kNoSide) send(out, m.player, match.id, text);
}

void send_state(Outbox& out, const Match& match, Member& to) {
  CommandResult game;
  game.ResultType = "s";
  game.StateResult = view_of(match.game, to.side);
  // Marks the current version as seen, so poll answers with an empty text until the version rises
  // again.
  to.seen = match.version;
  send_game_result(out, match, to, std::move(game));
}

// Leaves seen alone, so a poll after a debug command still reports a change the player has not
// fetched.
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
  send_game_result(out, match, to, std::move(game));
}

Outbox generic_error(const Uuid& to, const Uuid& match, std::string why) {
  Outbox out;
  refuse(out, to, match, std::move(why));
  return out;
}

}  // namespace

// The pointer leads into the members vector and is good only until a member is added or removed.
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

Match* Lobby::own_match(const Uuid& player, const Uuid& match_id) {
  auto it = player_match_.find(player);
  if (it == player_match_.end() || it->second != match_id) return nullptr;
  // at would throw for a missing match, but depart drops the player's entry before it can erase
  // the match, so an entry found here still has one.
  return &matches_.at(match_id);
}

void Lobby::refresh_open(Match& match) {
  // The order comes first in the key, so the set sorts by age. Call this after a change of status
  // or of the number of members; repeating it does no harm.
  auto key = std::make_pair(match.order, match.id);
  if (match.game.status == kWaiting && match.members.size() < 2)
    open_.insert(key);
  else
    open_.erase(key);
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

std::optional<Clock::time_point> Lobby::next_release() const {
  if (reservations_.empty()) return std::nullopt;
  return reservations_.front().due;
}

Outbox Lobby::release_due() {
  Outbox out;
  Clock::time_point now = clock_();
  while (!reservations_.empty() && reservations_.front().due <= now) {
    // Copied, because pop_front destroys the entry.
    Reservation r = reservations_.front();
    reservations_.pop_front();
    Match* match = own_match(r.player, r.match);
    // Say seats are held for 30 seconds and a player reserves at 0, leaves, and gets a seat in the
    // same match at 10. The entry due at 30 is then skipped, since release_at now says 40.
    Member* seat = match ? match->member(r.player) : nullptr;
    // A later reservation of the same player in the same match has a later due time.
    if (!seat || seat->side != kNoSide || seat->release_at != r.due) continue;
    Outbox gone = depart(r.player, false);
    out.insert(out.end(), gone.begin(), gone.end());
  }
  return out;
}

Outbox Lobby::query(const Uuid& player) {
  Outbox out;
  if (const Match* current = match_of(player)) {
    // A repeated query during a waiting or running game names the same match again and does not
    // extend the reservation.
    if (current->game.status == kWaiting || current->game.status == kRunning) {
      send(out, player, current->id, "found");
      return out;
    }
    out = depart(player, false);  // a finished game: look for a new one
  }
  Match* match = nullptr;
  if (!open_.empty()) {
    match = &matches_.at(open_.begin()->second);
  } else {
    // The nil id is kept out because leave reads it as the sender's current match.
    Uuid id = rng_.uuid();
    while (matches_.count(id) || id.is_nil()) id = rng_.uuid();
    match = &matches_[id];
    match->id = id;
    match->order = next_order_++;
  }
  // One due time goes into both the member and the queue, since release_due compares the two. seen
  // starts at the current version, so poll stays quiet until something changes.
  Clock::time_point due = clock_() + reserve_timeout_;
  match->members.push_back(Member{player, kNoSide, match->version, due});
  reservations_.push_back({due, player, match->id});
  player_match_[player] = match->id;
  refresh_open(*match);
  send(out, player, match->id, "found");
  return out;
}

Outbox Lobby::join(const Uuid& player, const Uuid& match_id) {
  Match* match = own_match(player, match_id);
  if (!match) return generic_error(player, match_id, kNotYourMatch);
  Member* me = match->member(player);
  if (me->side != kNoSide) return generic_error(player, match_id, "already joined");
  if (match->game.status != kWaiting)
    return generic_error(player, match_id, "game already started");
  // Sentinal goes to the joiner whenever nobody holds it: if the first joiner leaves while the
  // match still waits, the next one becomes Sentinal even though Scourge is already seated.
  me->side = match->member_on(kSentinal) ? kScourge : kSentinal;
  ++match->version;
  Outbox out;
  send(out, player, match->id, me->side == kSentinal ? "joined p1" : "joined p2");
  for (const auto& m : match->members)
    if (m.side != kNoSide && m.player != player)
      send(out, m.player, match->id, std::string(side_name(me->side)) + " joined");
  send_sides(out, *match, "update");
  return out;
}

Outbox Lobby::leave(const Uuid& player, const Uuid& match_id) {
  // The nil id means "whatever match I am in", and answers "left" even when in none, so a
  // client leaving on an interrupt hears back at once.
  if (match_id.is_nil()) return depart(player, true);
  if (!own_match(player, match_id)) return generic_error(player, match_id, kNotYourMatch);
  return depart(player, true);
}

Outbox Lobby::depart(const Uuid& player, bool tell_leaver) {
  Outbox out;
  auto where = player_match_.find(player);
  if (where == player_match_.end()) {
    if (tell_leaver) send(out, player, Uuid{}, "left");
    return out;
  }
  Match& match = matches_.at(where->second);
  player_match_.erase(where);
  // Copied before removal because its side is needed below. The removal comes before the sends, so
  // the leaver is not told of its own departure.
  Member gone = *match.member(player);
  std::erase_if(match.members, [&](const Member& m) { return m.player == player; });
  if (tell_leaver) send(out, player, match.id, "left");
  // Once a game is decided, leaving it is no news: the winner's message stays on screen.
  bool undecided = match.game.status == kWaiting || match.game.status == kRunning;
  if (gone.side != kNoSide && undecided) {
    send_sides(out, match, std::string(side_name(gone.side)) + " player has left");
    if (match.game.status == kRunning) {
      match.game.status = kAbandoned;
      match.game.turn = kNoSide;
      ++match.version;
      send_sides(out, match, "update");
    } else if (match.game.status == kWaiting) {
      // The flag belongs to the seat, not the player. Left set, it would make the next player on
      // this side count as ready without having said so.
      match.game.seat(gone.side).ready = false;
    }
  }
  if (match.members.empty()) {
    // The open_ entry goes first, as its key is read from the match that the next line destroys.
    open_.erase({match.order, match.id});
    matches_.erase(match.id);
  } else {
    refresh_open(match);
  }
  return out;
}

Outbox Lobby::poll(const Uuid& player, const Uuid& match_id) {
  Match* match = own_match(player, match_id);
  if (!match) return generic_error(player, match_id, kNotYourMatch);
  Outbox out;
  // Polling does not touch seen, so "update" is repeated until the player fetches a state.
  send(out, player, match->id, match->version > match->member(player)->seen ? "update" : "");
  return out;
}

Outbox Lobby::play(const SessionCommand& command) {
  Match* match = own_match(command.ID, command.MatchID);
  if (!match) return generic_error(command.ID, command.MatchID, kNotYourMatch);
  Member* me = match->member(command.ID);
  if (me->side == kNoSide) return generic_error(command.ID, command.MatchID, "not joined");
  if (!command.GameCommand) return generic_error(command.ID, command.MatchID, "no game command");
  // Counted before the type is looked at, so a command refused further down counts too.
  ++match->commands;
  const Command& game_command = *command.GameCommand;
  if (game_command.Type == "s") return state_command(*match, *me, game_command.Cmd);
  if (game_command.Type == "a") return action_command(*match, *me, game_command.Cmd);
  return generic_error(command.ID, command.MatchID, "unknown game command type");
}

Outbox Lobby::state_command(Match& match, Member& member, const std::string& text) {
  Outbox out;
  if (text == "ready") return ready(match, member);
  if (text == "g") {
    send_state(out, match, member);
  } else if (text == "debug") {
    send_debug(out, match, member);
  } else {
    refuse(out, member.player, match.id, "unknown state command");
  }
  return out;
}

Outbox Lobby::ready(Match& match, Member& member) {
  Seat& seat = match.game.seat(member.side);
  if (match.game.status != kWaiting)
    return generic_error(member.player, match.id, "game already started");
  if (seat.ready) return generic_error(member.player, match.id, "already ready");
  seat.ready = true;
  ++match.version;
  Outbox out;
  send_sides(out, match, std::string(side_name(member.side)) + " player is ready");
  Member* sentinal = match.member_on(kSentinal);
  Member* scourge = match.member_on(kScourge);
  // Both sides need a member as well as the flag, so a lone ready player only waits.
  bool both = sentinal && scourge && match.game.seat(kSentinal).ready &&
              match.game.seat(kScourge).ready;
  if (!both) {
    send_sides(out, match, "update");
    return out;
  }
  // The same generator also makes the match ids, so replaying a seed needs the same order of
  // queries and starts.
  start_game(match.game, rng_);
  ++match.version;
  refresh_open(match);
  send_sides(out, match, "Sentinal turn");
  send_sides(out, match, "update");
  // A client only asks for states once it holds one, so the first comes unasked.
  send_state(out, match, *sentinal);
  // The two states also set seen to the new version, so a poll right after the start has nothing
  // to report.
  send_state(out, match, *scourge);
  return out;
}

Outbox Lobby::action_command(Match& match, Member& member, const std::string& text) {
  Side turn_before = match.game.turn;
  auto answer = apply_action(match.game, member.side, text);
  if (!answer) return generic_error(member.player, match.id, answer.error());
  // A refused action has already returned, so it leaves the version alone and the other player
  // hears nothing of it.
  ++match.version;
  Outbox out;
  // "end" succeeds with an empty Answer, so its sender gets no "a" result, only the announcements
  // below.
  if (answer->has_value()) {
    CommandResult game;
    game.ResultType = "a";
    game.ActionResult = std::move(**answer);
    send_game_result(out, match, member, std::move(game));
  }
  const Game& g = match.game;
  // A win changes the turn too, to kNoSide, which side_name would call "Scourge"; the status test
  // keeps that line from going out.
  if (g.status == kRunning && g.turn != turn_before)
    send_sides(out, match, std::string(side_name(g.turn)) + " turn");
  if (g.status == kSentinalWon || g.status == kScourgeWon)
    send_sides(out, match, g.status == kSentinalWon ? "Sentinal wins" : "Scourge wins");
  send_sides(out, match, "update");
  return out;
}

}  // namespace vesk::server
