// One run of a program in a tmux pane of a private tmux server, wrapped so that the pane's
// terminal settings are recorded before the program starts and after it ends, and so that
// what the pane does with a paste afterwards can be seen.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace exit_paths {

bool tmux_available();

class Pane {
 public:
  // command is run with exec, so it keeps the pid that pid() gives; its standard error goes
  // to a file, or to stderr_path when one is given (standard_error() is then empty).
  explicit Pane(const std::string& command, const std::string& stderr_path = "");
  ~Pane();
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  bool started() const { return started_; }
  std::optional<int> pid() const;
  std::optional<int> exit_status() const;
  std::string standard_error() const;
  std::string stty_before() const;
  std::string stty_after() const;
  // A tmux format of the pane, e.g. "#{alternate_on}".
  std::string format(const std::string& f) const;
  std::string screen() const;
  void press(const std::string& key) const;
  void type_literal(const std::string& text) const;
  // Pastes text as a terminal paste would be (bracketed if the pane asked for it) followed by
  // Enter, and gives the line the shell after the program read, control bytes made visible.
  std::string paste_after_exit(const std::string& text) const;

  // Polls until pred holds; the limit only guards against a hang.
  static bool wait_until(const std::function<bool()>& pred,
                         std::chrono::milliseconds limit = std::chrono::seconds(15));

 private:
  std::string tmux(const std::string& args) const;
  std::string file(const std::string& name) const;

  std::string socket_;
  std::string dir_;
  bool started_ = false;
};

}  // namespace exit_paths
