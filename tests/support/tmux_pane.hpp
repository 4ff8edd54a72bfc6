// One run of a program in a tmux pane of a tmux server of its own (a private socket, no
// configuration file read), at a fixed size, for end-to-end tests that read the screen as the
// user would see it. The pane's shell records the terminal's settings before the program
// starts and after it ends, the program's pid and exit status, and afterwards what the pane
// does with a paste.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tmux {

bool available();

struct Setup {
  int width = 120;
  int height = 40;
  // Standard error to a file (standard_error()), or to the pane where the user would read it.
  bool stderr_to_file = true;
  // Another file for it, such as a pipe; standard_error() is then empty.
  std::string stderr_path;
};

class Pane {
 public:
  // command is a shell command line run with exec, so it keeps the pid that pid() gives.
  explicit Pane(const std::string& command, Setup setup = {});
  ~Pane();
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  bool started() const { return started_; }
  std::optional<int> pid() const;
  // Once the command has ended, as the pane's shell saw it: tmux may mark a pane dead before
  // it has reaped the process and then never show a status at all.
  std::optional<int> exit_status() const;
  std::string standard_error() const;
  std::string stty_before() const;
  std::string stty_after() const;

  // A tmux format of the pane, e.g. "#{alternate_on}".
  std::string format(const std::string& f) const;
  bool alternate_screen() const { return format("#{alternate_on}") == "1"; }
  std::string screen() const;  // the visible lines, trailing blanks trimmed
  std::vector<std::string> lines() const;
  std::vector<std::string> lines_styled() const;  // the same with colour escapes
  std::string history() const;                    // every line, those scrolled out too

  void press(const std::string& key) const;  // a tmux key name: "C-c", "Enter"
  void type_literal(const std::string& text) const;
  void type_line(const std::string& text) const;  // text, then Enter
  // A left click at a zero-based cell, sent as the terminal's SGR mouse report would be.
  void click(int x, int y) const;
  void resize(int width, int height) const;
  // Pastes text as a terminal would (bracketed if the program asked for it), from a file, so
  // that it may be larger than a command line takes.
  void paste(const std::string& text) const;
  // Pastes text as a terminal paste would be (bracketed if the pane asked for it) followed by
  // Enter, and gives the line the shell after the program read, control bytes made visible.
  std::string paste_after_exit(const std::string& text) const;

  // Polls until pred holds; the limit only guards against a hang.
  static bool wait_until(const std::function<bool()>& pred,
                         std::chrono::milliseconds limit = std::chrono::seconds(15));

 private:
  std::string run(const std::string& args) const;
  std::string file(const std::string& name) const;

  std::string socket_;
  std::string dir_;
  bool started_ = false;
};

}  // namespace tmux
