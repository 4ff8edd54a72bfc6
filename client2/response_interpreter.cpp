/*
 * Each message from the connection is decoded, turned by interpret() into a Reaction, and carried
 * out by apply() on the hub and the session values. Only apply() has effects outside the Reaction,
 * so the receive loop can inspect one first and skip messages that ask for nothing. The loop ends
 * on a failed read, a message that does not decode, or "left", and its text becomes the session's
 * done reason.
 */
#include "client2/response_interpreter.hpp"

#include <string_view>
#include <utility>

#include "client2/log.hpp"
#include "client2/session_end.hpp"

namespace {

struct Shown {
  std::string_view result;
  std::string_view text;
};

// Results whose only effect is a line in the message pane.
constexpr Shown kShown[] = {
    {"Sentinal turn", "Sentinal may take their turn"},
    {"Scourge turn", "Scourge may take their turn"},
    {"Sentinal wins", "Sentinal wins!"},
    {"Scourge wins", "Scourge wins!"},
    {"Sentinal joined", "Sentinal has joined the vesk_lib"},
    {"Scourge joined", "Scourge has joined the vesk_lib"},
    {"Sentinal player has left", "Sentinal has left the vesk_lib"},
    {"Scourge player has left", "Scourge has left the vesk_lib"},
    {"Sentinal player is ready", "Sentinal is ready"},
    {"Scourge player is ready", "scourge is ready"},
    {"generic error", "generic error"},
};

// An absent game gives an error text, while an unknown type gives an empty Reaction, which
// receive() then treats as changing nothing.
Reaction played(vesk::Ref<vesk::CommandResult> game) {
  Reaction r;
  if (!game) {
    r.show = "error playing";
    return r;
  }
  const std::string& type = game->ResultType;
  if (type == "a") {
    r.show = vesk::deck_form(game->ActionResult);
  } else if (type == "d") {
    r.show = "debug response";
  } else if (type == "s") {
    // Set even when StateResult is absent: r.state then stays null and apply() clears the shown
    // state.
    r.replace_state = true;
    if (game->StateResult)
      r.state = std::make_shared<const vesk::GameView>(std::move(*game->StateResult));
  }
  return r;
}

}  // namespace

Reaction interpret(vesk::SessionCommandResult result) {
  Reaction r;
  const std::string& word = result.Result;
  if (word.empty()) return r;
  if (word == "left") {
    r.show = "vesk_lib left";
    r.left = true;
  } else if (word == "found") {
    r.match_id = result.MatchID;
    r.show = "vesk_lib found";
  } else if (word == "played") {
    r = played(std::move(result.GameResult));
  } else if (word == "update") {
    r.get_update = true;
  } else if (word == "joined p1") {
    r.pid = 1;
    r.show = "joined as sentinal";
  } else if (word == "joined p2") {
    r.pid = 2;
    r.show = "joined as scourge";
  } else {
    // The fallback goes in first and a table match overwrites it: "Scourge wins" ends as "Scourge
    // wins!", an unlisted word keeps this text.
    r.show = "Received a server response we don't know how to handle";
    for (const Shown& s : kShown)
      if (word == s.result) r.show = std::string(s.text);
  }
  return r;
}

boost::asio::awaitable<bool> apply(const Reaction& r, UIContainer& container,
                                   SessionValues& values) {
  if (r.match_id) {
    values.matchID = *r.match_id;
    // A nil id is still stored, but does not count as a match found.
    if (!values.matchID.is_nil()) values.match_found.raise();
  }
  if (r.pid) values.pid = *r.pid;
  if (r.replace_state) {
    // The state must be in place before the send, because the receiver of Updated reads it from
    // the container when it wakes.
    container.set_state(r.state);
    values.state_arrived.set();
    co_await container.Updated.send(true);
  }
  if (r.get_update) co_await container.GetUpdate.send(true);
  if (r.show) co_await container.Output.send(*r.show);
  if (r.left) {
    values.matchID = vesk::Uuid{};
    co_return false;
  }
  co_return true;
}

namespace {

bool changes_nothing(const Reaction& r) {
  return !r.match_id && !r.pid && !r.replace_state && !r.get_update && !r.show && !r.left;
}

// Reads and applies messages until the task must end; returns why.
boost::asio::awaitable<std::string> receive(net::Connection& conn, UIContainer& container,
                                            SessionValues& values) {
  // An idle match answers every poll with the same bytes, and a reaction depends on the
  // bytes alone, never on what came before: a message equal to the last one that changed
  // nothing is not decoded again.
  std::string message, changed_nothing;
  for (;;) {
    if (const net::Error err = co_await conn.read(message))
      co_return applog::printe("Error in receive:", err.text);
    // Empty means nothing is remembered yet, so an empty message always goes to the decoder.
    if (!changed_nothing.empty() && message == changed_nothing) continue;
    auto result = vesk::read_session_command_result(message);
    if (!result) co_return applog::printe("Error in receive:", result.error());
    const Reaction reaction = interpret(std::move(*result));
    if (changes_nothing(reaction)) {
      // Swapping keeps the bytes without a copy. Messages that do change something leave the
      // remembered one alone, so an idle answer is still recognised after them.
      changed_nothing.swap(message);
      continue;
    }
    if (!co_await apply(reaction, container, values)) co_return std::string(kLeftReason);
  }
}

}  // namespace

boost::asio::awaitable<void> receiveHandler(net::Connection& conn, UIContainer& container,
                                            SessionValues& values) {
  values.done_reason = co_await receive(conn, container, values);
  values.done.raise();
}
