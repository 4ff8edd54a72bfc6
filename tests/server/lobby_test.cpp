#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/lobby.hpp"

namespace vesk::server {
namespace {

// Every byte holds the letter, so render can get the player back from the first byte alone, and
// the id is not nil.
Uuid player(char who) {
  Uuid id;
  id.bytes.fill(static_cast<std::uint8_t>(who));
  return id;
}

// One command of a scenario and everything the lobby must send for it, in order, each as
// "RECIPIENT:TEXT", with " TYPE" added to "played" and " (REASON)" to "generic error".
struct Step {
  // Waits come from nobody; their rows use '-', which is not looked at.
  char who;
  const char* command;  // a session word, "disconnect", or "wait" (text: milliseconds to let
                        // pass, after which the due reservations are released)
  const char* match;    // "own" (the sender's last "found"), "nil", "bogus", or a player letter
  // Null and "" differ: null sends no game command at all, while "" sends one whose type is empty,
  // and the lobby refuses the two for different reasons.
  const char* type;     // the game command's type; null for none
  const char* text;
  // The list is complete: an empty one means that nothing may be sent.
  std::vector<std::string> sent;
};

class LobbyScript {
 public:
  void run(const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& s = steps[i];
      std::string word = s.command;
      Outbox out;
      if (word == "disconnect") {
        out = lobby.disconnect(player(s.who));
      } else if (word == "wait") {
        now += std::chrono::milliseconds(std::stoll(s.text));
        out = lobby.expire_due();
      } else {
        out = lobby.handle(command(s));
      }
      EXPECT_EQ(render(out), s.sent);
    }
  }

  Clock::time_point now{};
  Lobby lobby{1, LobbyTimes{}, [this] { return now; }};
  // The match id from each player's latest "found", kept after the player leaves so that a script
  // can try an old id again.
  std::map<char, Uuid> found;

 private:
  // "nil" matches none of the branches and leaves MatchID at its default. "A" gives the match that
  // A found, which lets another player name a match without having queried for it. For "own", a
  // player with no "found" yet gets a default id from the map.
  SessionCommand command(const Step& s) {
    SessionCommand c;
    c.ID = player(s.who);
    c.Command = s.command;
    std::string m = s.match;
    if (m == "own") c.MatchID = found[s.who];
    // An id built from a letter that no script uses as a player.
    if (m == "bogus") c.MatchID = player('Z');
    if (m.size() == 1) c.MatchID = found[m[0]];
    if (s.type) c.GameCommand = Command{0, s.type, s.text};
    return c;
  }

  // Makes one line per message and checks on the way what the tables do not spell out: that the
  // message carries its recipient's id, that it names the recipient's match, and that a reason is
  // present exactly when the text is "generic error".
  std::vector<std::string> render(const Outbox& out) {
    std::vector<std::string> lines;
    for (const auto& o : out) {
      char who = static_cast<char>(o.to.bytes[0]);
      EXPECT_EQ(o.message.ID, o.to) << "addressed to someone else";
      const std::string& text = o.message.Result;
      // Recorded before the check below, so a "found" passes it and sets the id that later
      // messages are held to.
      if (text == "found") found[who] = o.message.MatchID;
      // Refusals are exempt because they may answer a command that named another player's match; a
      // message without a match id is let through too.
      if (text != "generic error" && !o.message.MatchID.is_nil()) {
        EXPECT_EQ(o.message.MatchID, found[who]) << text;
      }
      std::string line = std::string(1, who) + ":" + text;
      if (text == "generic error") {
        EXPECT_FALSE(o.refusal.empty()) << "a refusal without a reason";
        line += " (" + o.refusal + ")";
      } else {
        EXPECT_TRUE(o.refusal.empty()) << text;
      }
      // The added type tells replies to game commands apart: "s" for a state, "a" for an action,
      // "d" for a debug reply, even though "debug" is itself sent with type "s".
      if (text == "played") {
        EXPECT_TRUE(o.message.GameResult);
        if (o.message.GameResult) line += " " + o.message.GameResult->ResultType;
      }
      lines.push_back(line);
    }
    return lines;
  }
};

// The shortest way into a running game. A joins first and plays Sentinal, B plays Scourge. The
// first "ready" only announces itself; the second one starts the game, so its reply adds the turn
// message and a state for each player.
const std::vector<Step> kJoinAndStart = {
    {'A', "query", "nil", nullptr, "", {"A:found"}},
    {'B', "query", "nil", nullptr, "", {"B:found"}},
    {'A', "join", "own", nullptr, "", {"A:joined p1", "A:update"}},
    {'B', "join", "own", nullptr, "", {"B:joined p2", "A:Scourge joined", "A:update", "B:update"}},
    {'A', "play", "own", "s", "ready",
     {"A:Sentinal player is ready", "B:Sentinal player is ready", "A:update", "B:update"}},
    {'B', "play", "own", "s", "ready",
     {"A:Scourge player is ready", "B:Scourge player is ready", "A:Sentinal turn", "B:Sentinal turn",
      "A:update", "B:update", "A:played s", "B:played s"}},
};

// Puts the six opening steps before the given ones, so a trace of "step 7" means the first step
// written in the scenario itself. kJoinAndStart must stay defined above the tables that call this:
// they are filled at program start in the order they are written.
std::vector<Step> after_start(std::vector<Step> more) {
  std::vector<Step> steps = kJoinAndStart;
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// Steps that share one lobby, from an empty one onwards.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

const Scenario kScenarios[] = {
    {"a game is played, polled and left", after_start({
         {'A', "poll", "own", nullptr, "", {"A:"}},
         {'A', "play", "own", "a", "draw", {"A:played a", "A:update", "B:update"}},
         {'B', "poll", "own", nullptr, "", {"B:update"}},
         {'B', "play", "own", "s", "g", {"B:played s"}},
         {'B', "poll", "own", nullptr, "", {"B:"}},
         {'A', "play", "own", "a", "end", {"A:Scourge turn", "B:Scourge turn", "A:update", "B:update"}},
         {'B', "play", "own", "s", "debug", {"B:played d"}},
         {'A', "leave", "own", nullptr, "", {"A:left", "B:Scourge wins", "B:Sentinal player has left",
                                              "B:update"}},
         {'B', "play", "own", "a", "draw", {"B:generic error (game not running)"}},
         {'B', "play", "own", "s", "g", {"B:played s"}},
         {'B', "leave", "own", nullptr, "", {"B:left"}},
     })},
    {"a closed connection after the first move loses the game", after_start({
         {'A', "play", "own", "a", "end", {"A:Scourge turn", "B:Scourge turn", "A:update", "B:update"}},
         {'A', "disconnect", "own", nullptr, "", {"B:Scourge wins", "B:Sentinal player has left",
                                                   "B:update"}},
         {'B', "play", "own", "a", "draw", {"B:generic error (game not running)"}},
         {'B', "leave", "own", nullptr, "", {"B:left"}},
     })},
    {"a refused action is no first move", after_start({
         {'A', "play", "own", "a", "attack 0", {"A:generic error (no card in slot)"}},
         {'B', "leave", "own", nullptr, "", {"B:left", "A:Scourge player has left", "A:update"}},
     })},
    {"a closed connection before the first move leaves the game without a winner", after_start({
         {'B', "disconnect", "own", nullptr, "", {"A:Scourge player has left", "A:update"}},
         {'A', "play", "own", "a", "draw", {"A:generic error (game not running)"}},
         {'A', "query", "nil", nullptr, "", {"A:found"}},
         {'A', "join", "own", nullptr, "", {"A:joined p1", "A:update"}},
     })},
    {"a side freed before the start is taken by the next query", {
         {'A', "query", "nil", nullptr, "", {"A:found"}},
         {'B', "query", "nil", nullptr, "", {"B:found"}},
         {'A', "join", "own", nullptr, "", {"A:joined p1", "A:update"}},
         {'B', "join", "own", nullptr, "", {"B:joined p2", "A:Scourge joined", "A:update", "B:update"}},
         {'B', "play", "own", "s", "ready", {"A:Scourge player is ready", "B:Scourge player is ready",
                                              "A:update", "B:update"}},
         {'B', "disconnect", "own", nullptr, "", {"A:Scourge player has left"}},
         {'C', "query", "nil", nullptr, "", {"C:found"}},
         {'C', "join", "A", nullptr, "", {"C:joined p2", "A:Scourge joined", "A:update", "C:update"}},
         {'A', "play", "own", "s", "ready", {"A:Sentinal player is ready", "C:Sentinal player is ready",
                                              "A:update", "C:update"}},
     }},
    {"a seat only reserved leaves without a word to the other", {
         {'A', "query", "nil", nullptr, "", {"A:found"}},
         {'B', "query", "nil", nullptr, "", {"B:found"}},
         {'A', "join", "own", nullptr, "", {"A:joined p1", "A:update"}},
         {'B', "leave", "own", nullptr, "", {"B:left"}},
         {'C', "query", "nil", nullptr, "", {"C:found"}},
         {'C', "join", "A", nullptr, "", {"C:joined p2", "A:Scourge joined", "A:update", "C:update"}},
     }},
    {"a leave with the nil id leaves whatever match the sender is in", {
         {'A', "query", "nil", nullptr, "", {"A:found"}},
         {'A', "join", "own", nullptr, "", {"A:joined p1", "A:update"}},
         {'B', "query", "nil", nullptr, "", {"B:found"}},
         {'B', "join", "own", nullptr, "", {"B:joined p2", "A:Scourge joined", "A:update", "B:update"}},
         {'A', "leave", "nil", nullptr, "", {"A:left", "B:Sentinal player has left"}},
         {'A', "leave", "nil", nullptr, "", {"A:left"}},
         {'A', "leave", "B", nullptr, "", {"A:generic error (not in this match)"}},
     }},
    {"a repeated query finds the same match", {
         {'A', "query", "nil", nullptr, "", {"A:found"}},
         {'A', "join", "own", nullptr, "", {"A:joined p1", "A:update"}},
         {'A', "query", "nil", nullptr, "", {"A:found"}},
         {'A', "play", "own", "s", "g", {"A:played s"}},
     }},
    {"commands out of place are refused", {
         {'A', "poll", "nil", nullptr, "", {"A:generic error (not in this match)"}},
         {'A', "join", "bogus", nullptr, "", {"A:generic error (not in this match)"}},
         {'A', "play", "nil", "s", "g", {"A:generic error (not in this match)"}},
         {'A', "leave", "bogus", nullptr, "", {"A:generic error (not in this match)"}},
         {'A', "query", "nil", nullptr, "", {"A:found"}},
         {'A', "play", "own", "s", "g", {"A:generic error (not joined)"}},  // reserved, not joined
         {'A', "join", "own", nullptr, "", {"A:joined p1", "A:update"}},
         {'A', "join", "own", nullptr, "", {"A:generic error (already joined)"}},
         {'B', "join", "A", nullptr, "", {"B:generic error (not in this match)"}},  // never queried
         {'B', "poll", "A", nullptr, "", {"B:generic error (not in this match)"}},
         {'B', "play", "A", "s", "g", {"B:generic error (not in this match)"}},
         {'A', "play", "own", "a", "draw", {"A:generic error (game not running)"}},  // not started
         {'A', "play", "own", "s", "ready", {"A:Sentinal player is ready", "A:update"}},
         {'A', "play", "own", "s", "ready", {"A:generic error (already ready)"}},
     }},
    {"malformed game commands are refused", after_start({
         {'A', "dance", "own", nullptr, "", {"A:generic error (unknown command)"}},
         {'A', "Query", "nil", nullptr, "", {"A:generic error (unknown command)"}},
         {'A', "play", "own", nullptr, "", {"A:generic error (no game command)"}},
         {'A', "play", "own", "d", "g", {"A:generic error (unknown game command type)"}},
         {'A', "play", "own", "", "draw", {"A:generic error (unknown game command type)"}},
         {'A', "play", "own", "s", "G", {"A:generic error (unknown state command)"}},
         {'A', "play", "own", "s", "draw", {"A:generic error (unknown state command)"}},
         {'A', "play", "own", "a", "g", {"A:generic error (unknown action)"}},
         // not Scourge's turn
         {'B', "play", "own", "a", "draw", {"B:generic error (not your turn)"}},
         {'A', "play", "own", "a", "draw", {"A:played a", "A:update", "B:update"}},
     })},
};

TEST(Lobby, ScenariosSendWhatIsTabled) {
  for (const auto& s : kScenarios) {
    SCOPED_TRACE(s.name);
    // A new lobby and clock for each scenario; ids or seats left over from one would change what
    // the next is sent.
    LobbyScript script;
    script.run(s.steps);
  }
}

// The lobby's own time limits, so the tables below say how long is long enough.
static_assert(kReserveTimeout == std::chrono::milliseconds(30'000));
static_assert(kReadyTimeout == std::chrono::milliseconds(60'000));
static_assert(kTurnTimeout == std::chrono::milliseconds(60'000));

const Scenario kReservations[] = {
    {"a seat never joined is given up in silence and the next two players meet", {
         {'S', "query", "nil", nullptr, "", {"S:found"}},
         {'-', "wait", "nil", nullptr, "29999", {}},
         {'-', "wait", "nil", nullptr, "1", {}},
         {'S', "join", "own", nullptr, "", {"S:generic error (not in this match)"}},
         {'S', "poll", "own", nullptr, "", {"S:generic error (not in this match)"}},
         {'P', "query", "nil", nullptr, "", {"P:found"}},
         {'Q', "query", "nil", nullptr, "", {"Q:found"}},
         {'P', "join", "own", nullptr, "", {"P:joined p1", "P:update"}},
         {'Q', "join", "own", nullptr, "", {"Q:joined p2", "P:Scourge joined", "P:update", "Q:update"}},
         {'P', "play", "own", "s", "ready",
          {"P:Sentinal player is ready", "Q:Sentinal player is ready", "P:update", "Q:update"}},
         {'Q', "play", "own", "s", "ready",
          {"P:Scourge player is ready", "Q:Scourge player is ready", "P:Sentinal turn",
           "Q:Sentinal turn", "P:update", "Q:update", "P:played s", "Q:played s"}},
     }},
    {"the unjoined second seat of a match goes, the joined first stays", {
         {'A', "query", "nil", nullptr, "", {"A:found"}},
         {'B', "query", "nil", nullptr, "", {"B:found"}},
         {'A', "join", "own", nullptr, "", {"A:joined p1", "A:update"}},
         {'-', "wait", "nil", nullptr, "30000", {}},
         {'A', "poll", "own", nullptr, "", {"A:update"}},
         {'B', "join", "own", nullptr, "", {"B:generic error (not in this match)"}},
         {'C', "query", "nil", nullptr, "", {"C:found"}},
         {'C', "join", "A", nullptr, "", {"C:joined p2", "A:Scourge joined", "A:update", "C:update"}},
     }},
    {"seats joined in time are kept", {
         {'A', "query", "nil", nullptr, "", {"A:found"}},
         {'B', "query", "nil", nullptr, "", {"B:found"}},
         {'-', "wait", "nil", nullptr, "29999", {}},
         {'A', "join", "own", nullptr, "", {"A:joined p1", "A:update"}},
         {'B', "join", "own", nullptr, "", {"B:joined p2", "A:Scourge joined", "A:update", "B:update"}},
         {'-', "wait", "nil", nullptr, "59999", {}},
         {'A', "play", "own", "s", "ready",
          {"A:Sentinal player is ready", "B:Sentinal player is ready", "A:update", "B:update"}},
     }},
    {"a joined player not ready in time is taken out and the other waits on", {
         {'A', "query", "nil", nullptr, "", {"A:found"}},
         {'B', "query", "nil", nullptr, "", {"B:found"}},
         {'A', "join", "own", nullptr, "", {"A:joined p1", "A:update"}},
         {'-', "wait", "nil", nullptr, "1000", {}},
         {'B', "join", "own", nullptr, "", {"B:joined p2", "A:Scourge joined", "A:update", "B:update"}},
         {'B', "play", "own", "s", "ready",
          {"A:Scourge player is ready", "B:Scourge player is ready", "A:update", "B:update"}},
         {'-', "wait", "nil", nullptr, "59000", {"A:left", "B:Sentinal player has left"}},
         {'A', "play", "own", "s", "ready", {"A:generic error (not in this match)"}},
         {'C', "query", "nil", nullptr, "", {"C:found"}},
         {'C', "join", "B", nullptr, "",
          {"C:joined p1", "B:Sentinal joined", "B:update", "C:update"}},
         {'C', "play", "own", "s", "ready",
          {"B:Sentinal player is ready", "C:Sentinal player is ready", "B:Sentinal turn",
           "C:Sentinal turn", "B:update", "C:update", "C:played s", "B:played s"}},
     }},
    {"a turn not ended in time ends as after end", after_start({
         {'-', "wait", "nil", nullptr, "59999", {}},
         {'A', "play", "own", "a", "draw", {"A:played a", "A:update", "B:update"}},
         {'-', "wait", "nil", nullptr, "1", {"A:Scourge turn", "B:Scourge turn", "A:update", "B:update"}},
         {'A', "play", "own", "a", "end", {"A:generic error (not your turn)"}},
         {'B', "play", "own", "a", "end", {"A:Sentinal turn", "B:Sentinal turn", "A:update", "B:update"}},
         // The limit counts from the start of each turn.
         {'-', "wait", "nil", nullptr, "59999", {}},
         {'-', "wait", "nil", nullptr, "1", {"A:Scourge turn", "B:Scourge turn", "A:update", "B:update"}},
     })},
    {"a decided game has no turn to time", after_start({
         {'B', "disconnect", "own", nullptr, "", {"A:Scourge player has left", "A:update"}},
         {'-', "wait", "nil", nullptr, "120000", {}},
     })},
    {"a game won by a leave has no turn to time", after_start({
         {'A', "play", "own", "a", "draw", {"A:played a", "A:update", "B:update"}},
         {'B', "disconnect", "own", nullptr, "", {"A:Sentinal wins", "A:Scourge player has left",
                                                   "A:update"}},
         {'-', "wait", "nil", nullptr, "120000", {}},
     })},
    // A turn the timer ends was no move of a player's.
    {"a turn ended by the timer is no first move", after_start({
         {'-', "wait", "nil", nullptr, "60000", {"A:Scourge turn", "B:Scourge turn", "A:update", "B:update"}},
         {'A', "leave", "own", nullptr, "", {"A:left", "B:Sentinal player has left", "B:update"}},
     })},
    {"a seat reserved again after a leave is held for its own time", {
         {'S', "query", "nil", nullptr, "", {"S:found"}},
         {'S', "leave", "own", nullptr, "", {"S:left"}},
         {'-', "wait", "nil", nullptr, "20000", {}},
         {'S', "query", "nil", nullptr, "", {"S:found"}},
         {'-', "wait", "nil", nullptr, "10000", {}},
         {'S', "join", "own", nullptr, "", {"S:joined p1", "S:update"}},
     }},
    {"a repeated query does not hold the seat longer", {
         {'S', "query", "nil", nullptr, "", {"S:found"}},
         {'-', "wait", "nil", nullptr, "20000", {}},
         {'S', "query", "nil", nullptr, "", {"S:found"}},
         {'-', "wait", "nil", nullptr, "10000", {}},
         {'S', "join", "own", nullptr, "", {"S:generic error (not in this match)"}},
     }},
};

TEST(Lobby, TimeLimitsActAsTabled) {
  for (const auto& s : kReservations) {
    SCOPED_TRACE(s.name);
    LobbyScript script;
    script.run(s.steps);
  }
}

// Uses the first reservation scenario by its index, so that row has to stay first and keep the
// players S, P and Q. Afterwards P and Q must share the only match, and S must belong to none.
TEST(Lobby, AGivenUpSeatLetsTheNextTwoPlayersShareAMatch) {
  LobbyScript script;
  script.run(kReservations[0].steps);
  EXPECT_EQ(script.found['P'], script.found['Q']);
  EXPECT_EQ(script.lobby.match_count(), 1u);
  EXPECT_EQ(script.lobby.match_of(player('S')), nullptr);
}

// A query seats nobody, so it makes no match; its ids come two by two, as the joins of
// players who query together will pair them.
TEST(Lobby, QueriesShareMatchIdsTwoByTwo) {
  LobbyScript script;
  script.run({
      {'A', "query", "nil", nullptr, "", {"A:found"}},
      {'B', "query", "nil", nullptr, "", {"B:found"}},
      {'C', "query", "nil", nullptr, "", {"C:found"}},
      {'D', "query", "nil", nullptr, "", {"D:found"}},
      {'E', "query", "nil", nullptr, "", {"E:found"}},
  });
  EXPECT_EQ(script.found['A'], script.found['B']);
  EXPECT_EQ(script.found['C'], script.found['D']);
  EXPECT_NE(script.found['A'], script.found['C']);
  EXPECT_NE(script.found['C'], script.found['E']);
  EXPECT_EQ(script.lobby.match_count(), 0u);
}

// Sequences of queries, joins, leaves and waits after which the players named must be in one
// match and start a game once they are ready; meanwhile no two joined players ever wait
// alone in two matches.
struct PairingCase {
  const char* name;
  std::vector<std::string> steps;  // "X query", "X join", "X leave", "X disconnect", "X ready", "wait MS"
  std::string together;            // the players who must end up in one game
};

const PairingCase kPairings[] = {
    {"a quiet query does not keep the next two apart",
     {"S query", "A query", "A join", "B query", "B join", "wait 30000", "S query", "S join"}, "AB"},
    {"the quiet one queries again each time its seat is given up",
     {"S query", "A query", "A join", "A ready", "wait 30000", "S query", "B query", "B join",
      "wait 30000", "S query"},
     "AB"},
    {"two matches whose second players never join",
     {"A query", "B query", "C query", "D query", "A join", "C join", "wait 30000"}, "AC"},
    {"both second players leave before the start",
     {"A query", "B query", "A join", "B join", "C query", "D query", "C join", "D join",
      "B leave", "D leave"},
     "AC"},
    {"a second player's connection closes before the start",
     {"A query", "B query", "A join", "B join", "C query", "C join", "B disconnect", "D query"},
     "AC"},
    {"a late joiner meets the next joiner",
     {"A query", "B query", "C query", "A join", "B join", "C join", "D query", "D join"}, "CD"},
    {"a ready player keeps its readiness when it moves",
     {"A query", "B query", "A join", "B join", "C query", "D query", "C join", "D join",
      "D ready", "B leave", "C leave"},
     "AD"},
    {"leaving and querying again at each step",
     {"A query", "A leave", "B query", "A query", "A join", "A leave", "A query", "B join",
      "A join"},
     "AB"},
    {"players not ready in time make room",
     {"A query", "B query", "A join", "B join", "A ready", "wait 30000", "C query", "C join",
      "wait 30000"},
     "AC"},
};

class PairingScript {
 public:
  void step(const std::string& text) {
    auto blank = text.find(' ');
    std::string who = text.substr(0, blank), word = text.substr(blank + 1);
    if (who == "wait") {
      now += std::chrono::milliseconds(std::stoll(word));
      return check(lobby.expire_due());
    }
    Uuid me = player(who[0]);
    if (word == "disconnect") return check(lobby.disconnect(me));
    SessionCommand c;
    c.ID = me;
    c.MatchID = names[who[0]];
    c.Command = word == "ready" ? "play" : word;
    if (word == "ready") c.GameCommand = Command{0, "s", "ready"};
    check(lobby.handle(c));
  }

  // No two joined players wait alone in two matches.
  void check(const Outbox& out) {
    for (const auto& o : out)
      if (o.message.Result == "found") names[static_cast<char>(o.to.bytes[0])] = o.message.MatchID;
    std::set<const Match*> lone;
    for (char p = 'A'; p <= 'Z'; ++p)
      if (const Match* m = lobby.match_of(player(p)); m && m->game.status == kWaiting && m->members.size() == 1)
        lone.insert(m);
    EXPECT_LE(lone.size(), 1u);
  }

  Clock::time_point now{};
  Lobby lobby{1, LobbyTimes{}, [this] { return now; }};
  std::map<char, Uuid> names;
};

TEST(Lobby, EveryTwoJoinedPlayersEndUpInOneGame) {
  for (const auto& c : kPairings) {
    SCOPED_TRACE(c.name);
    PairingScript script;
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s);
      script.step(s);
    }
    const Match* match = script.lobby.match_of(player(c.together[0]));
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(script.lobby.match_of(player(c.together[1])), match);
    for (char p : c.together)
      if (!match->game.seat(script.lobby.side_of(player(p))).ready) script.step(std::string(1, p) + " ready");
    EXPECT_EQ(script.lobby.match_of(player(c.together[0]))->game.status, kRunning);
  }
}

// A's leave ends the game but the match stays for B; it goes when B disconnects. That last step
// expects no messages because nobody is left to be told.
TEST(Lobby, EmptiedMatchesAreForgotten) {
  LobbyScript script;
  script.run(after_start({
      {'A', "leave", "own", nullptr, "", {"A:left", "B:Sentinal player has left", "B:update"}},
      {'B', "disconnect", "own", nullptr, "", {}},
  }));
  EXPECT_EQ(script.lobby.match_count(), 0u);
  EXPECT_EQ(script.lobby.match_of(player('B')), nullptr);
}

// The stayer's next state names the winner, or no winner when nobody had moved.
TEST(Lobby, TheStayersNextStateShowsTheEndOfAGameGivenUp) {
  struct Case {
    char leaver;
    bool disconnect;
    const char* first_action;  // by Sentinal, or null for none
    GameStatus status;
  };
  const Case cases[] = {
      {'A', false, "draw", kScourgeWon},  {'B', false, "draw", kSentinalWon},
      {'A', true, "end", kScourgeWon},    {'B', true, "end", kSentinalWon},
      {'A', false, nullptr, kAbandoned},  {'B', true, nullptr, kAbandoned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.leaver) + (c.disconnect ? " disconnects" : " leaves") + " after " +
                 (c.first_action ? c.first_action : "no move"));
    LobbyScript script;
    script.run(kJoinAndStart);
    auto send = [&](char who, const char* word, const char* type = nullptr, const char* text = "") {
      SessionCommand command;
      command.ID = player(who);
      command.MatchID = script.found[who];
      command.Command = word;
      if (type) command.GameCommand = Command{0, type, text};
      return script.lobby.handle(command);
    };
    if (c.first_action) send('A', "play", "a", c.first_action);
    if (c.disconnect)
      script.lobby.disconnect(player(c.leaver));
    else
      send(c.leaver, "leave");
    Outbox out = send(c.leaver == 'A' ? 'B' : 'A', "play", "s", "g");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].message.GameResult && out[0].message.GameResult->StateResult);
    const GameView& view = *out[0].message.GameResult->StateResult;
    EXPECT_EQ(view.Status, c.status);
    EXPECT_EQ(view.CurrentTurn, kNoSide);
    EXPECT_FALSE(view.CanDraw);
  }
}

// Talks to a lobby directly because the rendered lines drop the state inside a "played" message.
// Both players get one when the game starts, and each must describe its own recipient.
TEST(Lobby, StartedGameSendsEachSideItsOwnView) {
  Lobby lobby(3);
  // Without a text this sends a plain session command; with one it adds a game command of type
  // "s", which covers both "ready" and "debug".
  auto send = [&](char who, const char* word, Uuid match, const char* text = nullptr) {
    SessionCommand c;
    c.ID = player(who);
    c.MatchID = match;
    c.Command = word;
    if (text) c.GameCommand = Command{0, "s", text};
    return lobby.handle(c);
  };
  // A query is answered with a "found" as its first message. B's query pairs with A's, so this one
  // id serves both players and B's reply can be dropped.
  Uuid match = send('A', "query", {})[0].message.MatchID;
  send('B', "query", {});
  send('A', "join", match);
  send('B', "join", match);
  send('A', "play", match, "ready");
  Outbox out = send('B', "play", match, "ready");
  // Counts the states seen, since the loop would also pass if no "played" message came at all.
  int states = 0;
  for (const auto& o : out) {
    if (o.message.Result != "played") continue;
    ++states;
    const CommandResult& game = *o.message.GameResult;
    // A joined first and therefore has Sentinal's seat.
    Side side = o.to == player('A') ? kSentinal : kScourge;
    EXPECT_EQ(game.PlayerID, side);
    ASSERT_TRUE(game.StateResult);
    EXPECT_EQ(game.StateResult->Player->Id, side);
    EXPECT_EQ(game.StateResult->Status, kRunning);
    EXPECT_EQ(game.StateResult->Player->Hand->size(), kStartHand);
    // Sentinal moves first, so at the start only that side may draw.
    EXPECT_EQ(game.StateResult->CanDraw, side == kSentinal);
  }
  EXPECT_EQ(states, 2);

  // Unlike "ready", a debug request is answered to the sender alone, with one message.
  Outbox debug = send('B', "play", match, "debug");
  ASSERT_EQ(debug.size(), 1u);
  const auto& value = debug[0].message.GameResult->DebugResult;
  ASSERT_TRUE(value);
  ASSERT_TRUE(value->is_object());
  // The first turn counts as 1, not 0, although nobody has acted yet.
  EXPECT_EQ(value->as_object().at("turns").as_int64(), 1);
  EXPECT_EQ(value->as_object().at("status").as_int64(), kRunning);
}

}  // namespace
}  // namespace vesk::server
