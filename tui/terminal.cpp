#include "terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fd_write.hpp"
#include "signals.hpp"

#include "capabilities.hpp"

// terminfo's header defines many short macros; nothing below may use those names.
#include <term.h>

namespace tui {

namespace {

// Global because the ways out that can be handed nothing reach them: the terminate handler
// and restore_and_exit() from wherever the process ends.
Terminal* g_live = nullptr;
// Set once a way out of the process has restored the terminal: none is taken over after it.
bool g_ending = false;

bool has_string(const char* cap) {
  const char* s = tigetstr(cap);
  return s != nullptr && s != reinterpret_cast<const char*>(-1);
}

std::string error_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool set_live_terminal(Terminal* terminal) {
  if (g_ending) return false;
  g_live = terminal;
  return true;
}

void clear_live_terminal(Terminal* terminal) {
  if (g_live == terminal) g_live = nullptr;
}

void restore_live_terminal() {
  g_ending = true;
  Terminal* live = g_live;
  g_live = nullptr;
  if (live != nullptr) live->restore();
}

Terminal::~Terminal() {
  clear_live_terminal(this);
  restore();
  if (fd_ >= 0) ::close(fd_);
}

std::string Terminal::open() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return "terminal: TERM is not set";
  // Whatever standard input and output are, the screen is the controlling terminal. Not
  // blocking: neither reading nor writing may hold up the event loop.
  fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return error_text("terminal: cannot open /dev/tty");
  int err = 0;
  if (setupterm(term, fd_, &err) != 0) {
    if (err == 0) return "terminal: unknown terminal type \"" + std::string(term) + "\"";
    return "terminal: no terminfo database for \"" + std::string(term) + "\"";
  }
  bool addressable = has_string("cup");
  renderer_options_ = renderer_options_from_terminfo();
  if (tigetnum("cols") > 0) fallback_width_ = tigetnum("cols");
  if (tigetnum("lines") > 0) fallback_height_ = tigetnum("lines");
  del_curterm(cur_term);  // everything needed is copied out
  if (!addressable) {
    return "terminal: terminal type \"" + std::string(term) + "\" cannot move the cursor";
  }
  return "";
}

TerminalSize Terminal::size() const {
  winsize ws{};
  if (fd_ >= 0 && ::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    return {ws.ws_col, ws.ws_row};
  }
  return {fallback_width_, fallback_height_};
}

// Sends bytes, waiting at most 100 ms each time the terminal takes none.
bool Terminal::send_bounded(std::string_view bytes) { return write_bounded(fd_, bytes); }

void Terminal::drop_pending() {
  pending_.clear();
  pending_pos_ = 0;
  note_output_pending(false);
}

Terminal::Output Terminal::write(std::string_view bytes) {
  if (!taken_over_ || fd_ < 0) return Output::Gone;
  if (!pending()) {
    drop_pending();
    // The common case: the whole frame goes at once and is never copied.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        return Output::Gone;
      }
    }
    if (bytes.empty()) return Output::Done;
    pending_.assign(bytes);
    note_output_pending(true);
    return Output::Pending;
  }
  pending_.append(bytes);
  while (pending()) {
    ssize_t n = ::write(fd_, pending_.data() + pending_pos_, pending_.size() - pending_pos_);
    if (n > 0) {
      pending_pos_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Output::Pending;
    } else {
      drop_pending();
      return Output::Gone;
    }
  }
  drop_pending();
  return Output::Done;
}

// Sends enable and records undo to be sent on restore.
std::string Terminal::step(std::string_view enable, std::string_view undo) {
  undo_.insert(0, undo);
  arm_signal_restore(fd_, saved_, undo_);
  if (!send_bounded(enable)) return error_text("terminal: cannot write to /dev/tty");
  return "";
}

std::string Terminal::take_over(bool mouse, bool paste) {
  if (fd_ < 0) return "terminal: not open";
  if (taken_over_) return "";
  // Registered first: a fatal exit from now on restores whatever steps are done by then.
  // One that began before (an option error, say) found nothing to restore and is about to
  // end the process: taking over now would leave the terminal raw behind it.
  if (!set_live_terminal(this)) return "terminal: the program is ending";
  if (::tcgetattr(fd_, &saved_) != 0) return error_text("terminal: cannot read its modes");
  taken_over_ = true;
  undo_.clear();
  drop_pending();
  arm_signal_restore(fd_, saved_, undo_);
  termios raw = saved_;
  // Raw: no echo, no line editing, no signals from keys (Ctrl+C arrives as a key), no
  // translation of CR, 8-bit bytes, output as written.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  std::string err;
  if (::tcsetattr(fd_, TCSANOW, &raw) != 0) err = error_text("terminal: cannot set raw mode");
  // Alternate screen; on the way back, default colours first so the shell's screen has them.
  if (err.empty()) err = step("\033[?1049h", "\033[m\033[?1049l");
  if (err.empty()) err = step("\033[?25l", "\033[?25h");  // hide the cursor / show it
  if (err.empty() && mouse) {
    // Report presses and releases, drags while a button is down, in SGR form.
    err = step("\033[?1000h\033[?1002h\033[?1006h", "\033[?1006l\033[?1002l\033[?1000l");
  }
  if (err.empty() && paste) err = step("\033[?2004h", "\033[?2004l");  // bracketed paste
  if (!err.empty()) {
    restore();
    return err;
  }
  return "";
}

void Terminal::restore() {
  if (!taken_over_) return;
  disarm_signal_restore();
  taken_over_ = false;
  // The frame under way goes out first, so the undo is not read inside one of its control
  // sequences; a terminal that will not take it gets CAN, which ends such a sequence.
  bool cut = pending() && !send_bounded(std::string_view(pending_).substr(pending_pos_));
  drop_pending();
  if (cut) send_bounded("\x18");
  send_bounded(undo_);
  ::tcsetattr(fd_, TCSANOW, &saved_);
}

}  // namespace tui
