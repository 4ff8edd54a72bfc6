// Matches and the session commands that drive them, without any networking: a command from
// a player goes in, the results to send (each with its recipient) come out. One thread only.
//
// A player (a client UUID) belongs to at most one match at a time. "query" reserves a seat;
// "join" turns the seat into a side, in join order: the first joiner plays Sentinal. A seat not
// joined in time is given up, so a client that queries and goes quiet cannot keep the next
// players apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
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

struct Member {
  Uuid player;
  Side side = kNoSide;         // kNoSide while only reserved
  std::int64_t seen = 0;       // the match version of this member's last state result
  Clock::time_point release_at{};  // while only reserved: when the seat is given up
};

struct Match {
  Uuid id;
  std::uint64_t order = 0;     // creation order: the oldest open match is found first
  std::vector<Member> members; // at most two
  Game game;
  std::int64_t version = 0;    // bumped on every change that sends "update"
  std::int64_t commands = 0;   // session commands handled for this match

  Member* member(const Uuid& player);
  Member* member_on(Side side);
};

class Lobby {
 public:
  explicit Lobby(std::uint64_t seed, std::chrono::milliseconds reserve_timeout = kReserveTimeout,
                 std::function<Clock::time_point()> clock = Clock::now)
      : rng_(seed), reserve_timeout_(reserve_timeout), clock_(std::move(clock)) {}

  // Handles one command whose "player_id" is the sender.
  Outbox handle(const SessionCommand& command);
  // The connection of player closed: as "leave", without the "left" to the leaver.
  Outbox disconnect(const Uuid& player);
  // When the oldest reservation falls due (its seat may have been joined or left since); none
  // when no reservation is pending.
  std::optional<Clock::time_point> next_release() const;
  // Gives up the seats reserved and not joined in time. Their players hear nothing; to them the
  // match is then unknown, as to anyone else.
  Outbox release_due();

  const Match* find_match(const Uuid& id) const;
  const Match* match_of(const Uuid& player) const;
  // The side player has joined, kNoSide when only reserved or in no match.
  Side side_of(const Uuid& player) const;
  std::size_t match_count() const { return matches_.size(); }

 private:
  Outbox query(const Uuid& player);
  Outbox join(const Uuid& player, const Uuid& match_id);
  Outbox leave(const Uuid& player, const Uuid& match_id);
  Outbox play(const SessionCommand& command);
  Outbox poll(const Uuid& player, const Uuid& match_id);
  Outbox state_command(Match& match, Member& member, const std::string& text);
  Outbox action_command(Match& match, Member& member, const std::string& text);
  Outbox ready(Match& match, Member& member);
  // Takes player out of its match; when told, the leaver hears "left".
  Outbox depart(const Uuid& player, bool tell_leaver);
  // The player's match if match_id names it, else null.
  Match* own_match(const Uuid& player, const Uuid& match_id);
  void refresh_open(Match& match);

  struct Reservation {
    Clock::time_point due;
    Uuid player;
    Uuid match;
  };

  Rng rng_;
  std::chrono::milliseconds reserve_timeout_;
  std::function<Clock::time_point()> clock_;
  // Oldest first, as every seat is held for the same time. An entry whose seat was joined or
  // left since stays until it falls due and is then skipped.
  std::deque<Reservation> reservations_;
  std::uint64_t next_order_ = 0;
  std::map<Uuid, Match> matches_;
  std::map<Uuid, Uuid> player_match_;
  std::set<std::pair<std::uint64_t, Uuid>> open_;  // matches with a free seat, oldest first
};

}  // namespace vesk::server
