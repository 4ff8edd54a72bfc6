// The hub: the only things the client's tasks share. Every task is a coroutine on the one
// event loop, so the values here are plain: a task reads or writes them between two of its
// waits, and no other task runs meanwhile. Every queue is a rendezvous
// (rendezvous/rendezvous.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rendezvous/rendezvous.hpp"
#include "vesk_lib/game_view.hpp"
#include "vesk_lib/session.hpp"
#include "vesk_lib/util.hpp"

struct UIContainer {
  // The last state result, absent until one arrives. A published view is never changed:
  // readers take the pointer once and work on that snapshot.
  std::shared_ptr<const vesk::GameView> state() const { return state_; }
  void set_state(std::shared_ptr<const vesk::GameView> s) { state_ = std::move(s); }

  rendezvous::Chan<bool> Updated;        // redraw the status, board and hand panes (always true)
  rendezvous::Chan<std::string> Output;  // one message for the output pane
  rendezvous::Chan<std::string> Input;   // one typed line
  rendezvous::Chan<bool> GetUpdate;      // the server says the state changed (always true)
  // The server has sent nothing for a while: the text to show over the message pane, or
  // empty once something came again (the pane then shows its message again).
  rendezvous::Chan<std::string> Notice;

 private:
  std::shared_ptr<const vesk::GameView> state_;
};

// The values of one session. Written by the response interpreter, read by the session
// driver and the command reader.
struct SessionValues {
  vesk::Uuid matchID;                          // nil until "found", nil again after "left"
  rendezvous::Signal match_found;              // raised once, when matchID is first not nil
  std::int64_t pid = 0;                        // 1 after "joined p1", 2 after "joined p2"
  rendezvous::Signal done;                     // raised once, when the response interpreter ends
  std::string done_reason;                     // why it ended ("left", its log line); set before done
  rendezvous::Latch interrupt;                 // SIGINT, kept until the driver takes it
  rendezvous::Latch state_arrived;             // a state result came (set by the interpreter)
  rendezvous::Signal ended;                    // raised once, when the session driver has ended
  std::string end_reason;                      // why the session ended; set before ended
  rendezvous::Chan<vesk::SessionCommand> cmd;  // the command reader's commands for the driver
  // The session driver's poll ticks while it polls (a match known), else null: the loop wakes
  // at each of them anyway, so the silence watch looks then when it may.
  const rendezvous::Ticker* poll_ticks = nullptr;
};
