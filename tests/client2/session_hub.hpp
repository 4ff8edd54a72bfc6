// The hub and session values of one session under test, on an event loop of the test's own,
// with a stand-in view refresher (a coroutine on that loop) that takes every message, redraw
// request and notice, and the log captured in a pipe. Shared by the session tests and the
// fault matrix. The session's end is kept apart from the messages the server's answers
// produced, so either can be checked on its own.
//
// Everything here is touched on the test's thread only, which runs the loop: a test waits by
// running the loop until what it waits for has happened. A scripted server's blocking calls
// go through beside(), which runs them on a thread of their own meanwhile; the server's
// objects are then handed back to the test's thread when the call returns.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "client2/backend.hpp"
#include "client2/command_reader.hpp"
#include "client2/hub.hpp"
#include "client2/interrupt.hpp"
#include "client2/log.hpp"
#include "client2/session_end.hpp"
#include "net/connection.hpp"

namespace sessiontest {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kGuard{10};  // far longer than any step should take

// A task that fails by exception fails the test on the loop's thread, where the loop runs.
inline void rethrow(const std::exception_ptr& e) {
  if (e) std::rethrow_exception(e);
}

// The test's one event loop. It never runs out of work, so a wait for something that never
// comes ends at its guard instead of returning early.
class Loop {
 public:
  asio::io_context ioc{1};

  template <class Awaitable>
  void spawn(Awaitable&& task) {
    asio::co_spawn(ioc, std::forward<Awaitable>(task), rethrow);
  }

  // Runs the loop until done() holds, checked after every handler; false after the guard.
  bool run_until(const std::function<bool()>& done, Clock::duration guard = kGuard) {
    const auto deadline = Clock::now() + guard;
    while (!done()) {
      const auto now = Clock::now();
      if (now >= deadline) return false;
      handlers_ += ioc.run_one_until(std::min(deadline, now + std::chrono::milliseconds(50)));
    }
    return true;
  }
  void run_for(Clock::duration d) {
    const auto until = Clock::now() + d;
    run_until([&] { return Clock::now() >= until; }, d + std::chrono::seconds(1));
  }
  // Handlers run so far by run_until and run_for: the loop's wake-ups, near enough.
  std::size_t handlers() const { return handlers_; }

  // Runs f (a scripted server's blocking step) on a thread of its own while the loop runs
  // here, and gives its result. f's own guards bound the wait.
  template <class F>
  auto beside(F f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::promise<R> result;
    auto got = result.get_future();
    std::thread step([&] {
      if constexpr (std::is_void_v<R>) {
        f();
        result.set_value();
      } else {
        result.set_value(f());
      }
      asio::post(ioc, [] {});  // wakes the loop to look
    });
    run_until([&] { return got.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              2 * kGuard);
    step.join();
    return got.get();
  }

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc.get_executor()};
  std::size_t handlers_ = 0;
};

struct Hub : Loop {
  UIContainer container;
  SessionValues values;
  std::vector<std::string> taken;        // everything taken, in order: "out:", "update", "notice:"
  std::vector<std::string> shown;        // messages, but the session's end
  std::vector<std::string> ended_shown;  // the session's end texts ("... Press Ctrl+C to quit."), in order
  std::vector<std::string> notices;      // empty ones included
  int updated = 0;                       // redraw requests taken

  // What the session task left: run_session's result once it returned.
  std::optional<std::optional<Exit>> returned;
  bool driven = false;  // drive_session has returned
  std::unique_ptr<net::Connection> conn;  // a connection of the test's own, when it dials one
  std::optional<InterruptWatch> interrupts;

  // Freed with its loop once the test has ended (its fixture first): the tasks still waiting
  // then (the refresher, the command reader) are destroyed with the loop.
  // Without the stand-in refresher, the test takes from the container itself.
  static Hub& make(bool refresher = true) {
    static auto* const kept = [] {
      auto* hubs = new std::vector<std::unique_ptr<Hub>>;
      testing::UnitTest::GetInstance()->listeners().Append(new FreeAtTestEnd(*hubs));
      return hubs;
    }();
    Hub& h = *kept->emplace_back(new Hub);
    if (refresher) h.spawn(h.refresh());
    return h;
  }

  // The full session from the dial on, as backend runs it.
  void start_session(std::int64_t port, SessionTimings timings, std::string host = "127.0.0.1") {
    spawn([this, port, timings, host]() -> asio::awaitable<void> {
      returned = co_await run_session(container, values, host, port, timings);
      if (!*returned) co_await answer_after_end(container, values);
    });
  }
  // A connection of the test's own and the session loop alone on it: the test plays the
  // response interpreter and the command reader. A failed dial leaves conn null.
  void start_driver(int port, SessionTimings timings, vesk::Uuid id) {
    spawn([this, port, timings, id]() -> asio::awaitable<void> {
      if (!co_await dial(port)) co_return;
      co_await drive_session(container, values, *conn, id, timings);
      driven = true;
    });
  }
  // A connection of the test's own and nothing on it yet.
  void start_dial(int port) {
    spawn([this, port]() -> asio::awaitable<void> { co_await dial(port); });
  }
  bool wait_connected() {
    return run_until([&] { return conn != nullptr; });
  }
  bool wait_returned() {
    return run_until([&] { return returned.has_value(); });
  }
  bool wait_driven() {
    return run_until([&] { return driven; });
  }

  // Hands a value to the session the way its senders do, once someone takes it.
  template <class T>
  bool send(rendezvous::Chan<T>& chan, T value) {
    // Shared: a send nobody took stays behind after the test's wait gave up.
    auto sent = std::make_shared<bool>(false);
    spawn([&chan, value = std::move(value), sent]() mutable -> asio::awaitable<void> {
      co_await chan.send(std::move(value));
      *sent = true;
    });
    return run_until([&] { return *sent; });
  }
  // A SIGINT as the signal path delivers it: kept until the driver takes it. True once taken.
  bool interrupt() {
    values.interrupt.set();
    return run_until([&] { return !values.interrupt.is_set(); });
  }

  // Takes one value from chan as its receiver does; nothing after the guard.
  template <class T>
  std::optional<T> recv(rendezvous::Chan<T>& chan) {
    auto got = std::make_shared<std::optional<T>>();
    spawn([&chan, got]() -> asio::awaitable<void> { *got = co_await chan.recv(); });
    run_until([&] { return got->has_value(); });
    return *got;
  }

  bool wait_shown(const std::string& text) {
    return run_until([&] {
      for (const auto* list : {&shown, &ended_shown})
        if (std::find(list->begin(), list->end(), text) != list->end()) return true;
      return false;
    });
  }
  // True once n session-end texts were taken, every one of them text.
  bool wait_ends(std::size_t n, const std::string& text) {
    const bool got = run_until([&] { return ended_shown.size() >= n; });
    return got && static_cast<std::size_t>(std::count(ended_shown.begin(), ended_shown.end(),
                                                       text)) == ended_shown.size();
  }
  bool wait_updated(int n) {
    return run_until([&] { return updated >= n; });
  }

  // The refresher takes one more value at most, then waits until released.
  void hold_refresher() {
    if (!gate_) gate_ = std::make_shared<rendezvous::Signal>();
  }
  void release_refresher() {
    if (gate_) gate_->raise();
    gate_.reset();
  }

 private:
  Hub() = default;

  struct FreeAtTestEnd : testing::EmptyTestEventListener {
    explicit FreeAtTestEnd(std::vector<std::unique_ptr<Hub>>& h) : hubs(h) {}
    void OnTestEnd(const testing::TestInfo&) override { hubs.clear(); }
    std::vector<std::unique_ptr<Hub>>& hubs;
  };

  asio::awaitable<bool> dial(int port) {
    net::DialConfig config;
    config.deadline = std::chrono::seconds(5);
    net::DialResult d = co_await net::dial(ioc.get_executor(), "127.0.0.1", port, config);
    conn = std::move(d.conn);
    co_return conn != nullptr;
  }

  asio::awaitable<void> refresh() {
    std::string text, notice;
    bool b = false;
    rendezvous::Select s;
    const int on_output = s.recv(container.Output, text);
    const int on_updated = s.recv(container.Updated, b);
    const int on_notice = s.recv(container.Notice, notice);
    for (;;) {
      if (const auto gate = gate_) co_await gate->wait();
      const int k = co_await s.wait();
      if (k == on_output) {
        (text.ends_with(" Press Ctrl+C to quit.") ? ended_shown : shown).push_back(text);
        taken.push_back("out:" + text);
      } else if (k == on_updated) {
        ++updated;
        taken.push_back("update");
      } else if (k == on_notice) {
        notices.push_back(notice);
        taken.push_back("notice:" + notice);
      }
    }
  }

  std::shared_ptr<rendezvous::Signal> gate_;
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
