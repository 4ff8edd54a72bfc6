// The hub and session values of one session under test, with a stand-in view refresher that
// takes every message and redraw request, and the log captured in a pipe. Shared by the
// session tests and the fault matrix. The session's end is kept apart from the messages the
// server's answers produced, so either can be checked on its own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client2/hub.hpp"
#include "client2/log.hpp"
#include "client2/session_end.hpp"

namespace sessiontest {

inline constexpr std::chrono::seconds kGuard{10};  // far longer than any step should take

struct Hub {
  UIContainer container;
  SessionValues values;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> shown;
  std::vector<std::string> ended_shown;  // the session's end texts ("... Press Ctrl+C to quit."), in order
  int updated = 0;  // redraw requests taken

  // Never freed: the session's tasks may use it after the test has ended.
  static Hub& make() {
    Hub* h = new Hub;
    std::thread([h] { h->refresh(); }).detach();
    return *h;
  }
  [[noreturn]] void refresh() {
    std::string text;
    bool b = false;
    rendezvous::Select s;
    const int on_output = s.recv(container.Output, text);
    s.recv(container.Updated, b);
    for (;;) {
      const int k = s.wait();
      std::lock_guard<std::mutex> g(mu);
      if (k == on_output)
        (std::string_view(text).ends_with(" Press Ctrl+C to quit.") ? ended_shown : shown).push_back(text);
      else
        ++updated;
      cv.notify_all();
    }
  }
  bool wait_shown(const std::string& text) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, kGuard, [&] {
      for (const auto* list : {&shown, &ended_shown})
        for (const auto& s : *list)
          if (s == text) return true;
      return false;
    });
  }
  // True once n session-end texts were taken, every one of them text.
  bool wait_ends(std::size_t n, const std::string& text) {
    std::unique_lock<std::mutex> lk(mu);
    const bool got = cv.wait_for(lk, kGuard, [&] { return ended_shown.size() >= n; });
    return got && std::count(ended_shown.begin(), ended_shown.end(), text) == static_cast<long>(ended_shown.size());
  }
  // The session-end texts taken so far.
  std::vector<std::string> ends() {
    std::lock_guard<std::mutex> g(mu);
    return ended_shown;
  }
  bool wait_updated(int n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, kGuard, [&] { return updated >= n; });
  }
  int updates() {
    std::lock_guard<std::mutex> g(mu);
    return updated;
  }
};

// Log lines go to a pipe; lines() gives them without their date and time.
class LogCapture {
 public:
  LogCapture() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) == 0) applog::set_fd(fds_[1]);
    applog::set_after_write(nullptr);
  }
  ~LogCapture() {
    applog::set_fd(2);
    close(fds_[0]);
    close(fds_[1]);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() {
    char buf[4096];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) text_.append(buf, static_cast<std::size_t>(n));
    std::vector<std::string> out;
    for (std::size_t at = 0, nl; (nl = text_.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(nl - at >= 20 ? text_.substr(at + 20, nl - at - 20) : text_.substr(at, nl - at));
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
  std::string text_;
};

}  // namespace sessiontest
