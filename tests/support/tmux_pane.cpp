#include "tmux_pane.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tmux {

namespace {

// Single quotes for the shell; the tests' own paths and texts hold none.
std::string sq(const std::string& s) { return "'" + s + "'"; }

// A final newline adds no empty line, but blank lines inside stay: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The pane's shell: the settings before, the program under exec with its pid and status,
// the settings after, then whatever arrives next kept as read, escapes made visible.
void write_script(const std::string& d, const std::string& command, const Setup& setup) {
  const std::string err = setup.stderr_path.empty() ? d + "stderr" : setup.stderr_path;
  std::ofstream script(d + "run.sh");
  // What the client draws follows the locale and NO_COLOR: the machine's own must not count.
  // A test that wants others sets them in its command.
  script << "LANG=C.UTF-8; export LANG; unset LC_ALL LC_CTYPE NO_COLOR\n"
         << "stty -g >" << sq(d + "before") << "\n"
         << "sh -c 'echo $$ >" << d << "pid; exec \"$@\"' run " << command
         << (setup.stderr_to_file ? " 2>" + sq(err) : "") << "\n"
         << "echo $? >" << sq(d + "status.tmp") << "\n"
         << "stty -g >" << sq(d + "after") << "\n"
         << "mv " << sq(d + "status.tmp") << " " << sq(d + "status") << "\n"
         << "exec head -n 1 | od -c >" << sq(d + "pasted") << "\n";
}

}  // namespace

// tmux installed, and a pseudo-terminal to give its panes: a package's build may run where
// there is no /dev/pts, and a pane that cannot start would fail tests that test nothing.
bool available() {
  static const bool usable = [] {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) return false;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    bool opened = false;
    if (::grantpt(master) == 0 && ::unlockpt(master) == 0) {
      if (const char* name = ::ptsname(master)) {
        const int slave = ::open(name, O_RDWR | O_NOCTTY);
        opened = slave >= 0;
        if (opened) ::close(slave);
      }
    }
    ::close(master);
    return opened;
  }();
  return usable;
}

Pane::Pane(const std::string& command, Setup setup) {
  // A server of its own for every run: one just told to quit may still be listening.
  static std::atomic<int> counter{0};
  socket_ = "vesk-pane-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  char templ[] = "/tmp/vesk-pane-XXXXXX";
  // With no directory the pane stays unstarted and dir_ empty, which tells the destructor there is
  // nothing to remove.
  if (::mkdtemp(templ) == nullptr) return;
  dir_ = templ;
  write_script(dir_ + "/", command, setup);
  const std::string args = "new-session -d -s main -x " + std::to_string(setup.width) + " -y " +
                           std::to_string(setup.height) + " " + sq("sh " + dir_ + "/run.sh");
  started_ = std::system(("tmux -L " + socket_ + " -f /dev/null " + args).c_str()) == 0;
  // Keeps the pane and its last screen readable after the script itself has ended.
  if (started_) run("set-option -g remain-on-exit on");
}

Pane::~Pane() {
  std::system(("tmux -L " + socket_ + " kill-server >/dev/null 2>&1").c_str());
  if (dir_.empty()) return;
  // The pane's shell may still be writing its last files while it dies of the hang-up, and a
  // destructor that throws ends the whole test binary with its children orphaned.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Taking the error code makes a failed removal another turn of the loop: 50 tries, 20 ms
    // apart, give the shell about a second.
    std::error_code failed;
    std::filesystem::remove_all(dir_, failed);
    if (!failed) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Gives standard output only. The exit status is not looked at, so a command that tmux refuses
// reads as empty output.
std::string Pane::run(const std::string& args) const {
  std::string out;
  FILE* p = ::popen(("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// A file that does not exist yet reads as empty, which pid() and exit_status() turn into no value.
std::string Pane::file(const std::string& name) const {
  std::ifstream in(dir_ + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<int> Pane::pid() const {
  const std::string text = file("pid");
  if (text.empty()) return std::nullopt;
  return std::atoi(text.c_str());
}

std::optional<int> Pane::exit_status() const {
  const std::string text = file("status");
  if (text.empty()) return std::nullopt;
  return std::atoi(text.c_str());
}

std::string Pane::standard_error() const { return file("stderr"); }
std::string Pane::stty_before() const { return file("before"); }
std::string Pane::stty_after() const { return file("after"); }

std::string Pane::format(const std::string& f) const {
  std::string out = run("display-message -p -t main " + sq(f));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string Pane::screen() const { return run("capture-pane -p -t main"); }
std::vector<std::string> Pane::lines() const { return split_lines(screen()); }
std::vector<std::string> Pane::lines_styled() const {
  return split_lines(run("capture-pane -p -e -t main"));
}
std::string Pane::history() const { return run("capture-pane -p -S - -t main"); }

void Pane::press(const std::string& key) const { run("send-keys -t main " + key); }

void Pane::type_literal(const std::string& text) const { run("send-keys -t main -l " + sq(text)); }

void Pane::type_line(const std::string& text) const {
  type_literal(text);
  press("Enter");
}

// SGR reports count cells from 1, so click(4, 2) sends 5;3, first with M for the press and then
// with m for the release.
void Pane::click(int x, int y) const {
  const std::string at = std::to_string(x + 1) + ";" + std::to_string(y + 1);
  type_literal("\033[<0;" + at + "M\033[<0;" + at + "m");
}

void Pane::resize(int width, int height) const {
  run("resize-window -t main -x " + std::to_string(width) + " -y " + std::to_string(height));
}

void Pane::paste(const std::string& text) const {
  const std::string path = dir_ + "/to_paste";
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  run("load-buffer -b to_paste " + sq(path));
  run("paste-buffer -p -d -b to_paste -t main");
}

// Meant for after the program has ended, when head in the script is reading the terminal. Enter
// completes its line, and od writes the bytes out; an empty result means nothing was written
// before wait_until() gave up.
std::string Pane::paste_after_exit(const std::string& text) const {
  run("set-buffer -b pasted " + sq(text));
  run("paste-buffer -p -d -b pasted -t main");
  press("Enter");
  std::string got;
  wait_until([&] {
    got = file("pasted");
    return !got.empty();
  });
  return got;
}

// The condition is tested before the clock, so it runs at least once and one that already holds
// costs no sleep.
bool Pane::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tmux
