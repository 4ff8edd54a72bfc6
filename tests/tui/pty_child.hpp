// A child process run on a pseudo-terminal of its own, for the tests of the toolkit's
// application: its screen (the pty's output), its standard error and its standard input
// (a pipe) are the test's, and the screen may be left unread for a while.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tui_test {

using Clock = std::chrono::steady_clock;

// Only a guard against a hung child; no test depends on how fast anything happens.
constexpr auto kPatience = std::chrono::seconds(30);

class PtyChild {
 public:
  // term: the TERM value, or empty optional to leave it unset.
  PtyChild(const char* program, const char* mode, std::optional<std::string> term,
           int cols = 20, int rows = 5) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    ::tcgetattr(slave_, &initial_modes_);
    int err_pipe[2], in_pipe[2];
    if (::pipe(err_pipe) != 0 || ::pipe(in_pipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      // Standard input and output lead elsewhere: the screen must still be the terminal.
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(in_pipe[0], 0);
      ::dup2(null, 1);
      ::dup2(err_pipe[1], 2);
      for (int fd : {master_, slave_, err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1], null})
        ::close(fd);
      rlimit no_core{0, 0};  // the deadly signals' tests must not leave core files
      ::setrlimit(RLIMIT_CORE, &no_core);
      if (term) {
        ::setenv("TERM", term->c_str(), 1);
      } else {
        ::unsetenv("TERM");
      }
      ::unsetenv("COLORTERM");
      ::execl(program, program, mode, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    err_ = err_pipe[0];
    in_ = in_pipe[1];
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }

  ~PtyChild() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, err_, in_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads the screen's and standard error's output until text shows up in the chosen one,
  // searching from `from`; false when the child ends first.
  bool wait_for(const std::string& text, bool in_stderr = false, std::size_t from = 0,
                Clock::duration patience = kPatience) {
    auto deadline = Clock::now() + patience;
    for (;;) {
      const std::string& where = in_stderr ? err_text_ : output_;
      if (where.find(text, from) != std::string::npos) return true;
      if (status_ || Clock::now() > deadline) return false;
      pump(100);
      reap();
    }
  }

  // Reads for a while without waiting for anything.
  void pump_for(Clock::duration d) {
    for (auto until = Clock::now() + d; Clock::now() < until;) pump(20);
  }

  // Writes all of bytes to the screen's input, reading what comes meanwhile.
  bool send(const std::string& bytes, Clock::duration patience = kPatience) {
    std::string_view rest = bytes;
    auto deadline = Clock::now() + patience;
    while (!rest.empty() && Clock::now() < deadline) {
      ssize_t n = ::write(master_, rest.data(), rest.size());
      if (n > 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
      } else {
        pump(10);
        reap();
        if (status_) return false;
      }
    }
    return rest.empty();
  }

  // Bytes the child has not read of its terminal's input yet.
  int unread_input() const {
    int n = 0;
    ::ioctl(slave_, FIONREAD, &n);
    return n;
  }
  // Bytes of the child's output that the screen has not read yet.
  int unread_output() const {
    int n = 0;
    ::ioctl(master_, FIONREAD, &n);
    return n;
  }

  // A byte on the child's standard input.
  void send_stdin() { [[maybe_unused]] ssize_t n = ::write(in_, "x", 1); }

  void resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }

  void signal(int signo) { ::kill(pid_, signo); }

  // While paused, the screen is not read: the terminal has stopped taking output.
  void pause_screen(bool paused) { screen_paused_ = paused; }

  // Hangs the terminal up, as a closed terminal window does. Nothing it shows is read after.
  void close_terminal() {
    ::close(master_);
    master_ = -1;
  }

  // Waits for the child to stop (a job-control stop); false when it ends or does not stop.
  bool wait_stopped() {
    auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      pump(20);
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
      if (r == pid_ && WIFSTOPPED(status)) return true;
      if (r == pid_) {
        status_ = status;
        return false;
      }
    }
    return false;
  }

  // Waits for the child to end and collects everything it wrote; its wait status.
  int wait_exit() {
    auto deadline = Clock::now() + kPatience;
    while (!status_ && Clock::now() < deadline) {
      pump(50);
      reap();
    }
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      status_ = -1;
      return -1;
    }
    screen_paused_ = false;
    pump(0);
    return *status_;
  }

  // A field of the child's /proc status in kB ("VmHWM", "VmRSS"), or -1.
  long proc_status_kb(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string name;
    long value = -1;
    while (in >> name) {
      if (name == field + ":") {
        in >> value;
        return value;
      }
      in.ignore(1 << 12, '\n');
    }
    return -1;
  }

  termios slave_modes() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  // The terminal's modes before the child started, as a shell leaves them.
  const termios& initial_modes() const { return initial_modes_; }

  const std::string& output() const { return output_; }
  const std::string& err_text() const { return err_text_; }

 private:
  void pump(int timeout_ms) {
    const bool screen = master_ >= 0 && !screen_paused_;
    pollfd fds[2] = {{err_, POLLIN, 0}, {screen ? master_ : -1, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return;
    if (screen) drain(master_, output_);
    drain(err_, err_text_);
  }

  static void drain(int fd, std::string& into) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      into.append(buf, static_cast<std::size_t>(n));
    }
  }

  void reap() {
    int status = 0;
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  }

  int master_ = -1, slave_ = -1, err_ = -1, in_ = -1;
  pid_t pid_ = -1;
  termios initial_modes_{};
  bool screen_paused_ = false;
  std::optional<int> status_;
  std::string output_;
  std::string err_text_;
};

// Where each of texts occurs in s, searching on from the previous one; npos once one is
// missing.
inline std::vector<std::size_t> positions_in_order(const std::string& s, std::size_t from,
                                                   const std::vector<std::string>& texts) {
  std::vector<std::size_t> out;
  for (const std::string& t : texts) {
    from = s.find(t, from);
    out.push_back(from);
    if (from == std::string::npos) break;
    from += t.size();
  }
  return out;
}

inline std::size_t count_from(const std::string& s, std::size_t from, const std::string& t) {
  std::size_t n = 0;
  for (std::size_t p = s.find(t, from); p != std::string::npos; p = s.find(t, p + 1)) ++n;
  return n;
}

// The terminal's modes compare as `stty -g` prints them.
inline bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace tui_test
