// The hub: the only things the client's tasks share. One UIContainer and one set of session
// values live for the whole process; every queue in them is a rendezvous
// (rendezvous/rendezvous.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "rendezvous/rendezvous.hpp"
#include "vesk_lib/game_view.hpp"
#include "vesk_lib/session.hpp"
#include "vesk_lib/util.hpp"

struct UIContainer {
  // The last state result, absent until one arrives. A published view is never changed:
  // readers take the pointer once and work on that snapshot.
  std::shared_ptr<const vesk::GameView> state() const {
    std::lock_guard<std::mutex> g(state_mu_);
    return state_;
  }
  void set_state(std::shared_ptr<const vesk::GameView> s) {
    std::lock_guard<std::mutex> g(state_mu_);
    state_.swap(s);
    // The old view is released after the lock, in case this was its last owner.
  }

  rendezvous::Chan<bool> Updated;        // redraw the status, board and hand panes (always true)
  rendezvous::Chan<std::string> Output;  // one message for the output pane
  rendezvous::Chan<std::string> Input;   // one typed line
  rendezvous::Chan<bool> GetUpdate;      // the server says the state changed (always true)

 private:
  mutable std::mutex state_mu_;  // held only for the copy
  std::shared_ptr<const vesk::GameView> state_;
};

// A UUID read and written as one unit: it is 16 bytes, and a reader on another task must
// never see half of a new value.
class SharedUuid {
 public:
  vesk::Uuid load() const {
    std::lock_guard<std::mutex> g(mu_);
    return id_;
  }
  void store(const vesk::Uuid& id) {
    std::lock_guard<std::mutex> g(mu_);
    id_ = id;
  }

 private:
  mutable std::mutex mu_;
  vesk::Uuid id_;
};

// A text read and written as one unit, for the reasons a task gives when it ends.
class SharedText {
 public:
  std::string load() const {
    std::lock_guard<std::mutex> g(mu_);
    return text_;
  }
  void store(std::string text) {
    std::lock_guard<std::mutex> g(mu_);
    text_.swap(text);
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Work that may run until the gate is closed, and never after: close() waits for a run
// under way and turns every later one away.
class Gate {
 public:
  // Runs f unless the gate is closed; true if it ran.
  template <class F>
  bool pass(F&& f) {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return false;
    f();
    return true;
  }
  void close() {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
};

// The values of one session. Written by the response interpreter, read by the session
// driver and the command reader. They outlive the session: the reader and the interpreter
// may still hold them after the driver has ended.
struct SessionValues {
  SharedUuid matchID;                          // nil until "found", nil again after "left"
  std::atomic<std::int64_t> pid{0};            // 1 after "joined p1", 2 after "joined p2"
  rendezvous::Signal done;                     // raised once, when the response interpreter ends
  SharedText done_reason;                      // why it ended ("left", its log line); set before done
  rendezvous::Chan<int> interrupt;             // SIGINT, offered only while the driver waits
  rendezvous::Signal ended;                    // raised once, when the session driver has ended
  SharedText end_reason;                       // why the session ended; set before ended
  rendezvous::Chan<vesk::SessionCommand> cmd;  // the command reader's commands for the driver
  Gate polls;                                  // polls go out through it; shut before the leave
};

// The process's own session values, which backend() uses and SIGINT is offered to.
SessionValues& session_values();
