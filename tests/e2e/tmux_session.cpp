/*
 * Runs a command in a detached tmux server of its own and lets a test type into it, resize it and
 * read its screen. The constructor writes a small shell script that runs the command and leaves
 * its standard error and exit status as files in a temporary directory. Input and screen reads go
 * through one helper that calls the tmux program on the session's socket, while the exit status
 * and standard error come from those files. The destructor stops the server and removes the
 * directory.
 */
#include "tmux_session.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

// A file that cannot be opened reads as empty, which exit_status relies on while the command is
// still running.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Single quotes for the shell; the test's own paths and texts hold none.
std::string sq(const std::string& s) { return "'" + s + "'"; }

}  // namespace

bool tmux_available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// The process id and the counter keep socket names apart, both between test processes and between
// sessions in one process.
TmuxSession::TmuxSession(const std::string& command, int width, int height) {
  static std::atomic<int> counter{0};
  socket_ = "vesk-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  char templ[] = "/tmp/vesk-e2e-XXXXXX";
  if (::mkdtemp(templ) == nullptr) return;
  dir_ = templ;
  {
    // The inner block closes the file, and so flushes it, before tmux runs it. The status is
    // written under another name and then moved, so a reader finds either no status or a whole
    // one. The final sleep keeps the pane open after the command ends, so its last screen can
    // still be read.
    std::ofstream script(dir_ + "/run.sh");
    script << "#!/bin/sh\n"
           << command << " 2>" << sq(dir_ + "/stderr") << "\n"
           << "echo $? >" << sq(dir_ + "/status.tmp") << "\n"
           << "mv " << sq(dir_ + "/status.tmp") << " " << sq(dir_ + "/status") << "\n"
           << "exec sleep 600\n";
  }
  const std::string args = "new-session -d -s main -x " + std::to_string(width) + " -y " +
                           std::to_string(height) + " " + sq("sh " + dir_ + "/run.sh");
  // Reading /dev/null as the configuration keeps the user's own tmux settings out of the test.
  started_ = std::system(("tmux -L " + socket_ + " -f /dev/null " + args).c_str()) == 0;
}

TmuxSession::~TmuxSession() {
  std::system(("tmux -L " + socket_ + " kill-server >/dev/null 2>&1").c_str());
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

// Returns what tmux prints, or an empty string when it cannot be run; its error output is dropped.
std::string TmuxSession::tmux(const std::string& args) const {
  std::string out;
  FILE* p = ::popen(("tmux -L " + socket_ + " " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::vector<std::string> TmuxSession::screen() const {
  return split_lines(tmux("capture-pane -p -t main"));
}

std::vector<std::string> TmuxSession::screen_styled() const {
  return split_lines(tmux("capture-pane -p -e -t main"));
}

bool TmuxSession::alternate_screen() const {
  return tmux("display-message -p -t main '#{alternate_on}'") == "1\n";
}

// With -l tmux sends the text as it is; without it, as in press, a word like Enter is looked up as
// a key name.
void TmuxSession::type_literal(const std::string& text) const {
  tmux("send-keys -t main -l " + sq(text));
}

void TmuxSession::press(const std::string& key) const { tmux("send-keys -t main " + key); }

// Sends an SGR mouse press (M) and release (m) of the left button. These reports count from 1, so
// click(40, 8) sends 41;9.
void TmuxSession::click(int x, int y) const {
  const std::string at = std::to_string(x + 1) + ";" + std::to_string(y + 1);
  type_literal("\033[<0;" + at + "M\033[<0;" + at + "m");
}

void TmuxSession::resize(int width, int height) const {
  tmux("resize-window -t main -x " + std::to_string(width) + " -y " + std::to_string(height));
}

std::optional<int> TmuxSession::exit_status() const {
  const std::string text = read_file(dir_ + "/status");
  if (text.empty()) return std::nullopt;
  return std::atoi(text.c_str());
}

std::string TmuxSession::standard_error() const { return read_file(dir_ + "/stderr"); }

// Tests the condition before the clock, so one that already holds succeeds whatever the limit. The
// limit is checked only between calls, so a slow condition can overrun it.
bool TmuxSession::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace e2e
