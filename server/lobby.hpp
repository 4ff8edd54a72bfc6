// Matches and the session commands that drive them, without any networking: a command from
// a player goes in, the results to send (each with its recipient) come out. One thread only.
//
// Pairing: "query" only hands out a match id and reserves the right to "join" with it for a
// while; it puts nobody into a match. "join" seats the player, Sentinal first: beside the one
// player who waits alone, if there is one, else in a new match. So a quiet query holds nobody
// back, and two joined players never wait in two matches of their own: after every command at
// most one match waits with a single player, and when a departure would leave two, the newer
// one's player moves into the older one's match.
//
// A player keeps the match id it was given, even when it was seated elsewhere: every result
// to it carries that id and every command from it must, so no client ever sees its match change.
//
// Time limits: a reservation not joined in time is dropped in silence; a joined player not
// ready in time is taken out ("left"); a turn not ended in time is ended as "end" would.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/game.hpp"
#include "vesk_lib/session.hpp"

namespace vesk::server {

struct Outgoing {
  Uuid to;  // the recipient player
  SessionCommandResult message;
  // Why the command was refused, when message is the refusal; the client only ever hears
  // "generic error", so this is for the server's log.
  std::string refusal;
};
using Outbox = std::vector<Outgoing>;

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds kReserveTimeout{30'000};
inline constexpr std::chrono::milliseconds kReadyTimeout{60'000};
inline constexpr std::chrono::milliseconds kTurnTimeout{60'000};

struct LobbyTimes {
  std::chrono::milliseconds reserve = kReserveTimeout;  // from "query" to "join"
  std::chrono::milliseconds ready = kReadyTimeout;      // from "join" to "ready"
  std::chrono::milliseconds turn = kTurnTimeout;        // one turn
};

struct Member {
  Uuid player;
  Uuid name;                 // the match id this player was given, which all its traffic carries
  Side side = kNoSide;
  std::int64_t seen = 0;     // the match version of this member's last state result
  std::optional<Clock::time_point> ready_by;  // until ready, while waiting: when it is taken out
};

struct Match {
  Uuid id;
  std::uint64_t order = 0;     // creation order: a lone player moves to the older match
  std::vector<Member> members; // joined players, at most two
  Game game;
  std::int64_t version = 0;    // bumped on every change that sends "update"
  std::int64_t commands = 0;   // session commands handled for this match
  std::optional<Clock::time_point> turn_ends;  // while running: when the turn ends by itself

  Member* member(const Uuid& player);
  Member* member_on(Side side);
};

class Lobby {
 public:
  // Ids and deals from rng: a seeded one replays the same matches, an unpredictable one keeps
  // every hidden card hidden.
  explicit Lobby(Rng rng, LobbyTimes times = {},
                 std::function<Clock::time_point()> clock = Clock::now)
      : rng_(std::move(rng)), times_(times), clock_(std::move(clock)) {}
  explicit Lobby(std::uint64_t seed, LobbyTimes times = {},
                 std::function<Clock::time_point()> clock = Clock::now)
      : Lobby(Rng(seed), times, std::move(clock)) {}

  // Handles one command whose "player_id" is the sender.
  Outbox handle(const SessionCommand& command);
  // The connection of player closed: as "leave", without the "left" to the leaver.
  Outbox disconnect(const Uuid& player);
  // When the next time limit falls due; none when nothing is timed.
  std::optional<Clock::time_point> next_deadline() const;
  // Applies every time limit that has fallen due.
  Outbox expire_due();

  const Match* find_match(const Uuid& id) const;
  const Match* match_of(const Uuid& player) const;
  // The side player has joined, kNoSide when only reserved or in no match.
  Side side_of(const Uuid& player) const;
  std::size_t match_count() const { return matches_.size(); }

 private:
  enum class Limit : std::uint8_t { reservation, ready, turn };
  struct Deadline {
    Clock::time_point at;
    Limit limit;
    Uuid who;  // the player, or the match for a turn
    friend auto operator<=>(const Deadline&, const Deadline&) = default;
  };
  struct Reservation {
    Uuid name;
    Clock::time_point due;
  };

  Outbox query(const Uuid& player);
  Outbox join(const Uuid& player, const Uuid& match_id);
  Outbox leave(const Uuid& player, const Uuid& match_id);
  Outbox play(const SessionCommand& command);
  Outbox poll(const Uuid& player, const Uuid& match_id);
  Outbox state_command(Match& match, Member& member, const std::string& text);
  Outbox action_command(Match& match, Member& member, const std::string& text);
  void ready(Match& match, Member& member, Outbox& out);
  // Seats member on the free side of match; ready: it had readied in the match it came from.
  void seat(Match& match, Member member, bool ready, Outbox& out);
  // Takes player out of its match or drops its reservation; when told, the leaver hears "left".
  Outbox depart(const Uuid& player, bool tell_leaver);
  void drop_reservation(std::map<Uuid, Reservation>::iterator it);
  // Moves the player of the newer of two lone matches into the older one.
  void pair_lone_players(Outbox& out);
  void end_turn_in_time(Match& match, Outbox& out);
  void announce_turn(Match& match, Side turn_before, Outbox& out);
  // Arms the match's turn limit afresh while it runs, disarms it otherwise.
  void time_turn(Match& match);
  void untime_ready(Member& member);
  // The player's match if it joined one and match_id is the name it was given, else null.
  Match* own_match(const Uuid& player, const Uuid& match_id);
  bool reserved_as(const Uuid& player, const Uuid& match_id) const;
  Uuid next_name();
  Uuid fresh_id();
  void refresh_lone(const Match& match);

  Rng rng_;
  LobbyTimes times_;
  std::function<Clock::time_point()> clock_;
  std::set<Deadline> deadlines_;  // each exactly once, removed when its cause goes
  std::map<Uuid, Reservation> reserved_;
  // The name the next queries share, two by two, while nobody waits alone; nil before the
  // first. A reservation of it that goes gives its place back.
  Uuid pending_name_;
  int pending_holders_ = 0;
  std::uint64_t next_order_ = 0;
  std::map<Uuid, Match> matches_;
  std::map<Uuid, Uuid> player_match_;
  std::set<std::pair<std::uint64_t, Uuid>> lone_;  // waiting matches with one player
};

}  // namespace vesk::server
