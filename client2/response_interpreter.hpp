// The response interpreter: reads every message the game server sends and turns it into
// a line for the message pane, a new game state, a change of the session values, or a
// request to fetch the state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client2/hub.hpp"
#include "net/ws_client.hpp"
#include "vesk_lib/session.hpp"

class MatchPoller;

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
bool apply(const Reaction& r, UIContainer& container, SessionValues& values);

// The task: reads until "left" or a failed read, which it logs as "Error in receive: ...";
// raises values.done on its way out, exactly once, with values.done_reason set first to
// "left" or to the log line's text. With a poller it writes the match's polls between its
// reads; a failed poll ends it too, with the poll's log line as the reason.
void receiveHandler(net::WsClient& conn, UIContainer& container, SessionValues& values,
                    MatchPoller* poller = nullptr);
