/*
 * Plays one side of a match as a message-driven state machine that does no I/O itself: each call
 * returns the commands for the caller to send. start() asks for a match, and on_message() then
 * walks through finding, joining and readiness into a loop of fetching a state, deciding and
 * acting. waiting_ names the one reply the bot is held up on, and dirty_ remembers that the game
 * changed meanwhile. The match ends through an outcome or a failure, either of which sends a
 * leave.
 */
#include "server/bot.hpp"

#include <utility>

namespace vesk::server {
namespace {

constexpr int kMaxErrorsInRow = 3;

std::string side_word(std::int64_t side) { return side == 1 ? "Sentinal" : "Scourge"; }

}  // namespace

SessionCommand Bot::session(std::string word) const {
  SessionCommand c;
  c.ID = me_;
  c.MatchID = match_;
  c.Command = std::move(word);
  return c;
}

SessionCommand Bot::game(std::string type, std::string text) const {
  SessionCommand c = session("play");
  c.GameCommand = Command{side_, std::move(type), std::move(text)};
  return c;
}

std::vector<SessionCommand> Bot::start() {
  waiting_ = Waiting::found;
  SessionCommand query = session("query");
  query.MatchID = Uuid{};
  return {query};
}

// Yields nothing before a match is found, once a leave has been issued, or after the server
// confirmed it.
std::vector<SessionCommand> Bot::poll() const {
  if (match_.is_nil() || done_ || waiting_ == Waiting::left) return {};
  return {session("poll")};
}

// For a caller with no way to send: the failure is recorded and logged, but the leave command
// built here is dropped.
void Bot::give_up(std::string why) {
  std::vector<SessionCommand> unsent;
  give_up(std::move(why), unsent);
}

std::vector<SessionCommand> Bot::on_message(const SessionCommandResult& message) {
  std::vector<SessionCommand> out;
  if (done_) return out;
  handle(message, out);
  bool playing = side_ != 0 && outcome_.empty() && failure_.empty();
  // At most one request is in flight, so three updates during a move cost a single state request
  // once the move is answered.
  if (playing && waiting_ == Waiting::nothing && dirty_) {
    dirty_ = false;
    waiting_ = Waiting::state;
    out.push_back(game("s", "g"));
  }
  return out;
}

void Bot::handle(const SessionCommandResult& message, std::vector<SessionCommand>& out) {
  const std::string& text = message.Result;
  // With side_ still 0 this gives "Scourge", hence the side_ != 0 tests wherever these names are
  // matched.
  const std::string mine = side_word(side_);
  const std::string theirs = side_word(side_ == 1 ? 2 : 1);
  if (text == "found" && waiting_ == Waiting::found) {
    match_ = message.MatchID;
    waiting_ = Waiting::joined;
    out.push_back(session("join"));
  } else if ((text == "joined p1" || text == "joined p2") && waiting_ == Waiting::joined) {
    side_ = text == "joined p1" ? 1 : 2;
    log_("joined as " + side_word(side_));
    waiting_ = Waiting::ready;
    out.push_back(game("s", "ready"));
  } else if ((text == "joined p1" || text == "joined p2") && side_ != 0) {
    // Seated anew beside a player who waited alone, readiness kept.
    side_ = text == "joined p1" ? 1 : 2;
    log_("seated again as " + side_word(side_));
  } else if (side_ != 0 && text == mine + " player is ready" && waiting_ == Waiting::ready) {
    waiting_ = Waiting::nothing;
  } else if (text == "update") {
    dirty_ = true;
  } else if (text == "played") {
    if (!message.GameResult) return give_up("a played result without a game result", out);
    const std::string& type = message.GameResult->ResultType;
    if (type == "s") on_state(message, out);
    // Ending a turn is not confirmed here but by the other side's turn message below.
    if (type == "a" && waiting_ == Waiting::move) {
      waiting_ = Waiting::nothing;
      errors_in_row_ = 0;
    }
  } else if (text == "Sentinal turn" && !started_) {
    // Takes only the first such message; later ones fall through to the next branch, where they
    // can confirm side 2's ended turn.
    started_ = true;
  } else if (side_ != 0 && text == theirs + " turn" && waiting_ == Waiting::end_turn) {
    waiting_ = Waiting::nothing;
    errors_in_row_ = 0;
  } else if (text == "Sentinal wins" || text == "Scourge wins") {
    outcome_ = text;
    log_(text);
    send_leave(out);
  } else if (side_ != 0 && text == theirs + " player has left") {
    // Before the start the server seats the next player who comes in its place.
    if (started_) give_up("the other player left", out);
  } else if (text == "generic error") {
    on_error(out);
  } else if (text == "left") {
    done_ = true;
  }
}

// A state arriving while a move is in flight was asked for before that move: stale.
void Bot::on_state(const SessionCommandResult& message, std::vector<SessionCommand>& out) {
  if (waiting_ != Waiting::state && waiting_ != Waiting::nothing) return;
  waiting_ = Waiting::nothing;
  dirty_ = false;
  const auto& view = message.GameResult->StateResult;
  if (!view || !outcome_.empty() || !failure_.empty()) return;
  auto move = mind_.decide(*view);
  // With no move the bot idles until an update sets dirty_ again.
  if (!move) return;
  log_(side_word(side_) + ": " + move->why);
  waiting_ = move->action == "end" ? Waiting::end_turn : Waiting::move;
  out.push_back(game("a", move->action));
}

void Bot::on_error(std::vector<SessionCommand>& out) {
  bool in_game = waiting_ == Waiting::move || waiting_ == Waiting::end_turn ||
                 waiting_ == Waiting::state;
  // Three errors in a row are retried and the fourth gives up. A state reply does not reset the
  // count, or a move refused each time would loop forever.
  if (!in_game || ++errors_in_row_ > kMaxErrorsInRow)
    return give_up("the server refused the bot's commands", out);
  waiting_ = Waiting::nothing;
  dirty_ = true;  // look again at a fresh state
}

void Bot::give_up(std::string why, std::vector<SessionCommand>& out) {
  // The first ending wins, so a player leaving after a win neither records a failure nor sends a
  // second leave.
  if (!failure_.empty() || !outcome_.empty()) return;
  failure_ = std::move(why);
  log_(failure_);
  send_leave(out);
}

void Bot::send_leave(std::vector<SessionCommand>& out) {
  waiting_ = Waiting::left;
  out.push_back(session("leave"));
}

}  // namespace vesk::server
