// The view refresher: the only task that writes the status pane, the board, the hand and the
// message pane, from what arrives on the hub.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client2/hub.hpp"
#include "tui/app.hpp"
#include "tui/table.hpp"
#include "tui/text_view.hpp"
#include "vesk_lib/game_view.hpp"

// The status pane's text for a snapshot; "Awaiting player info" without a view or player.
std::string status_text(const vesk::GameView* view);

// Replaces the message pane's text with "Result: " and the message.
void show_output(tui::TextView& commandoutput, const std::string& o);

// Rebuilds the status pane, the eight board cells and the hand from one snapshot (which may
// be absent). Asks for no redraw itself.
void show_state(const vesk::GameView* view, tui::TextView& playerside, tui::Table& board,
                tui::Table& hand);

// The view refresher. It has no thread of its own: its work is the event loop's. It is
// registered as the receiver of Output and Updated; a sender there completes as soon as the
// refresher has taken the value, as with a refresher task. Then, on the sender's thread, the
// value is applied and drawn at once if the loop is asleep (tui::App::run_here), so a state
// reaches the screen on the thread that read it; otherwise the loop is woken to apply it.
class uiUpdater {
 public:
  // Runs work as the event loop's, or answers false when the loop cannot lend it now.
  using RunHere = std::function<bool(const std::function<void()>& work)>;

  // Starts taking at once; redraw is called after each state refresh. Without run_here,
  // everything taken is applied by the loop, woken through wake_fd().
  uiUpdater(UIContainer& container, tui::TextView& playerside, tui::Table& board,
            tui::Table& hand, std::function<void()> redraw, tui::TextView& commandoutput,
            RunHere run_here = {});
  ~uiUpdater();
  uiUpdater(const uiUpdater&) = delete;
  uiUpdater& operator=(const uiUpdater&) = delete;

  // Readable when a message or a redraw request has been taken and waits to be applied.
  int wake_fd() const { return wake_fd_; }
  // On the loop's thread, when wake_fd() is readable: applies what was taken, then what
  // else is offered now, and goes back to waiting.
  void on_wake();
  // Sends line on Input from the loop's thread. Until the command reader takes it, the
  // refresher goes on taking messages and redraw requests: the session driver may be
  // waiting for the refresher while the command reader waits for the driver.
  void send_input(rendezvous::Chan<std::string>& input, std::string line);

 private:
  void apply(bool message);  // a message for the message pane, or a state refresh
  void arm();
  void disarm();
  void take();     // applies what was taken, then what else is offered now; waits again
  void deliver();  // on a sender's thread, once it handed something over
  static void on_taken(void* self);

  UIContainer& container_;
  tui::TextView& playerside_;
  tui::Table& board_;
  tui::Table& hand_;
  std::function<void()> redraw_;
  tui::TextView& commandoutput_;
  RunHere run_here_;
  int wake_fd_ = -1;
  rendezvous::Select select_;
  std::string output_;
  bool updated_ = false;
  int output_case_ = -1;
};
