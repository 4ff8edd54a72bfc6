// The response interpreter: reads every message the game server sends and turns it into
// a line for the message pane, a new game state, a change of the session values, or a
// request to fetch the state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client2/hub.hpp"
#include "net/connection.hpp"
#include "vesk_lib/session.hpp"

// What one message asks for. apply() carries it out in this order: match id, player
// number, state (then a redraw request), update request, the text; then, for "left",
// the match id goes back to nil and the task ends.
struct Reaction {
  std::optional<vesk::Uuid> match_id;
  std::optional<std::int64_t> pid;
  bool replace_state = false;
  std::shared_ptr<const vesk::GameView> state;  // absent clears it
  bool get_update = false;
  std::optional<std::string> show;
  bool left = false;
};

// Looks the result text up (whole text, case-sensitive); pure.
Reaction interpret(vesk::SessionCommandResult result);

// Carries a reaction out on the hub; every send waits for its receiver. False when the
// task must end.
boost::asio::awaitable<bool> apply(const Reaction& r, UIContainer& container,
                                   SessionValues& values);

// The task: reads until "left" or a failed read, which it logs as "Error in receive: ...";
// raises values.done on its way out, exactly once, with values.done_reason set first to
// "left" or to the log line's text. conn must outlive it.
boost::asio::awaitable<void> receiveHandler(net::Connection& conn, UIContainer& container,
                                            SessionValues& values);
