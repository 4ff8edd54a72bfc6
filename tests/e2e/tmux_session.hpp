// One program run inside a tmux server of its own (a private socket), at a fixed size, for
// end-to-end tests that read the screen as the user would see it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

bool tmux_available();

class TmuxSession {
 public:
  // Runs command (a shell command line) in a new detached session of width x height. The
  // command's standard error goes to a file and its exit status is recorded; the pane
  // stays open afterwards so the screen left behind can be read.
  TmuxSession(const std::string& command, int width, int height);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }
  std::vector<std::string> screen() const;         // visible lines, trailing blanks trimmed
  std::vector<std::string> screen_styled() const;  // the same with colour escapes
  bool alternate_screen() const;
  void type_literal(const std::string& text) const;
  void press(const std::string& key) const;  // a tmux key name: "C-c", "Enter"
  // A left click at a zero-based cell, sent as the terminal's SGR mouse report would be.
  void click(int x, int y) const;
  void resize(int width, int height) const;
  std::optional<int> exit_status() const;  // once the command has ended
  std::string standard_error() const;

  // Polls until pred holds or the limit passes; the limit only guards against a hang.
  static bool wait_until(const std::function<bool()>& pred,
                         std::chrono::milliseconds limit = std::chrono::seconds(15));

 private:
  std::string tmux(const std::string& args) const;

  std::string socket_;
  std::string dir_;
  bool started_ = false;
};

}  // namespace e2e
