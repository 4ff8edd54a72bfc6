// The connection on an event loop of the test's own, against scripted peers: Beast's own
// timers, the write queue, reads and writes side by side, and what ends a read or a write
// while a write cannot complete.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>
#include <gtest/gtest.h>

#include "net/connection.hpp"
#include "support/hold.hpp"
#include "support/ws_peer.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

constexpr auto kGuard = 20s;
const std::string kClosedText = "connection closed by this client";

net::DialConfig test_config() {
  net::DialConfig config;
  config.deadline = 10s;
  config.env = [](const std::string&) { return std::optional<std::string>(); };
  return config;
}

using Body = std::function<asio::awaitable<void>(asio::any_io_executor)>;

// Runs body on a loop of its own, the way the client runs its loop; false when it has not
// ended within the guard.
bool run_loop(const Body& body) {
  asio::io_context ioc;
  bool done = false;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        co_await body(ioc.get_executor());
        done = true;
      },
      [](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
      });
  const auto until = Clock::now() + kGuard;
  while (!done && ioc.run_one_until(until) != 0) {
  }
  return done;
}

asio::awaitable<std::unique_ptr<net::Connection>> dial(asio::any_io_executor ex, int port,
                                                       net::DialConfig config = test_config()) {
  net::DialResult dialed = co_await net::dial(ex, "127.0.0.1", port, std::move(config));
  EXPECT_FALSE(dialed.err) << dialed.err.text;
  co_return std::move(dialed.conn);
}

// Waits on the loop until `ready` holds; false after the guard.
asio::awaitable<bool> until(std::function<bool()> ready) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto end = Clock::now() + kGuard;
  while (!ready()) {
    if (Clock::now() >= end) co_return false;
    timer.expires_after(5ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

// A write of its own on the loop; its result lands in *out once it ends.
using Outcome = std::shared_ptr<std::optional<std::string>>;
Outcome start_write(asio::any_io_executor ex, net::Connection& conn, std::string text) {
  auto out = std::make_shared<std::optional<std::string>>();
  asio::co_spawn(
      ex,
      [](net::Connection& c, std::string t, Outcome o) -> asio::awaitable<void> {
        *o = (co_await c.write_text(std::move(t))).text;
      }(conn, std::move(text), out),
      asio::detached);
  return out;
}

Outcome start_read(asio::any_io_executor ex, net::Connection& conn) {
  auto out = std::make_shared<std::optional<std::string>>();
  asio::co_spawn(
      ex,
      [](net::Connection& c, Outcome o) -> asio::awaitable<void> {
        std::string message;
        const net::Error err = co_await c.read(message);
        *o = err ? "error: " + err.text : message;
      }(conn, out),
      asio::detached);
  return out;
}

// Far larger than the socket buffers on both sides: a write of it cannot complete while the
// server reads nothing. Its bytes differ with their place, so damage shows.
std::string big_message() {
  std::string text(32u << 20, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('!' + i % 89);
  return text;
}

// Reads frames until one whole data message; control frames met on the way go to controls.
std::optional<std::string> read_message(int fd, std::vector<peer::Frame>* controls = nullptr) {
  std::string message;
  while (auto f = peer::read_frame(fd)) {
    if (f->opcode >= 8) {
      if (controls) controls->push_back(*f);
      continue;
    }
    message += f->payload;
    if (f->fin) return message;
  }
  return std::nullopt;
}

// Waits, reading nothing, until at least `bytes` of the client's lie unread. A receive buffer
// that nobody reads stays near its first size (128 KiB here), and the client's message is far
// larger than both buffers: its write is then stuck on the full socket.
bool wait_unread(int fd, int bytes) {
  const auto end = Clock::now() + kGuard;
  int unread = 0;
  while (Clock::now() < end) {
    if (::ioctl(fd, FIONREAD, &unread) == 0 && unread >= bytes) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// As wait_unread, and then until the client's bytes have stopped coming for a while: its send
// buffer is full too, and its write has stopped between two of its frames' bytes.
bool wait_stuck(int fd) {
  if (!wait_unread(fd, 64 << 10)) return false;
  int before = -1, unread = 0;
  while (::ioctl(fd, FIONREAD, &unread) == 0 && unread != before) {
    before = unread;
    std::this_thread::sleep_for(300ms);
  }
  std::this_thread::sleep_for(500ms);
  return true;
}

std::string library_text(websocket::error e) { return make_error_code(e).message(); }

TEST(Loop, BeastsKeepAlivePingGoesOutWhileAReadWaits) {
  std::optional<peer::Frame> ping;
  peer::RawServer server([&](int fd) {
    peer::accept_upgrade(fd);
    ping = peer::read_frame(fd);
    peer::send_all(fd, peer::frame(1, "saw a ping"));
    peer::drain(fd);
  });
  std::string read_text;
  ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto conn = co_await dial(ex, server.port());
    if (!conn) co_return;
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = websocket::stream_base::none();
    timeout.idle_timeout = 400ms;  // a ping after half of it
    timeout.keep_alive_pings = true;
    conn->socket().set_option(timeout);
    std::string message;
    const net::Error err = co_await conn->read(message);
    read_text = err ? err.text : message;
  }));
  EXPECT_EQ(read_text, "saw a ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->opcode, 9);
  EXPECT_TRUE(ping->masked);
}

// Writes and pings go out in the order they were asked for, each whole: a ping asked for
// while a large message is on the wire comes after it, never inside it.
TEST(Loop, WritesAndPingsGoOutInTheirOrderOneAtATime) {
  const std::string big = big_message();
  std::vector<std::string> seen;  // "ping", "big", or the message
  std::vector<std::string> completions;
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      while (seen.size() < 5) {
        auto f = peer::read_frame(fd);
        if (!f) return;
        if (f->opcode == 9) {
          seen.push_back("ping");
          continue;
        }
        std::string message = f->payload;
        while (!f->fin) {
          f = peer::read_frame(fd);
          if (!f) return;
          // A control frame inside a fragmented message shows as its own entry, out of place.
          if (f->opcode != 0) seen.push_back("inside: " + std::to_string(f->opcode));
          else message += f->payload;
        }
        seen.push_back(message.size() == big.size() && message == big ? "big" : message);
      }
      peer::drain(fd);
    });
    ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto conn = co_await dial(ex, server.port());
      if (!conn) co_return;
      const auto write = [&](std::string text, std::string name) -> asio::awaitable<void> {
        EXPECT_FALSE(co_await conn->write_text(std::move(text))) << name;
        completions.push_back(name);
      };
      const auto ping = [&]() -> asio::awaitable<void> {
        conn->ping();
        co_return;
      };
      // Each starts once the one before it has been queued: the loop takes them in turn.
      asio::co_spawn(ex, write(big, "big"), asio::detached);
      asio::co_spawn(ex, ping(), asio::detached);
      asio::co_spawn(ex, write("two", "two"), asio::detached);
      asio::co_spawn(ex, ping(), asio::detached);
      asio::co_spawn(ex, write("three", "three"), asio::detached);
      EXPECT_TRUE(co_await until([&] { return completions.size() == 3; }));
      conn->close();
    }));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"big", "ping", "two", "ping", "three"}));
  EXPECT_EQ(completions, (std::vector<std::string>{"big", "two", "three"}));
}

TEST(Loop, TheActivityHandlerRunsForEachMessageAndControlFrame) {
  peer::RawServer server([&](int fd) {
    peer::accept_upgrade(fd);
    peer::send_all(fd, peer::frame(9, "p") + peer::frame(10, "q") + peer::frame(1, "hello"));
    if (read_message(fd)) peer::send_all(fd, peer::frame(8, peer::close_payload(1000)));
    peer::read_frame(fd);
  });
  int at_message = -1, at_close = -1;
  ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto conn = co_await dial(ex, server.port());
    if (!conn) co_return;
    int activity = 0;
    conn->set_activity_handler([&activity] { ++activity; });
    std::string message;
    EXPECT_FALSE(co_await conn->read(message));
    EXPECT_EQ(message, "hello");
    at_message = activity;
    EXPECT_FALSE(co_await conn->write_text("next"));
    EXPECT_EQ((co_await conn->read(message)).text, "websocket: close 1000 (normal)");
    at_close = activity;
  }));
  EXPECT_EQ(at_message, 3) << "a ping, a pong and a message";
  EXPECT_EQ(at_close, 4);
}

// A reader and a writer side by side on one loop; the server pings before each answer, so
// that pongs take turns with the writer's messages.
TEST(Loop, ReadsAndWritesGoOnSideBySide) {
  constexpr int kMessages = 200;
  peer::RawServer server([](int fd) {
    peer::accept_upgrade(fd);
    for (int i = 0; i < kMessages; ++i) {
      std::vector<peer::Frame> controls;
      auto message = read_message(fd, &controls);
      if (!message) return;
      peer::send_all(fd, peer::frame(9, std::to_string(i)) + peer::frame(1, *message));
    }
    peer::send_all(fd, peer::frame(8, peer::close_payload(1000)));
    read_message(fd);
  });
  std::vector<std::string> sent(kMessages);
  for (int i = 0; i < kMessages; ++i)
    sent[i] = std::to_string(i) + ":" + std::string(static_cast<std::size_t>(i * 37 % 6000), 'x');
  std::vector<std::string> received;
  std::string end_text;
  ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto conn = co_await dial(ex, server.port());
    if (!conn) co_return;
    bool writes_ok = true;
    bool writer_done = false;
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          for (const auto& m : sent) writes_ok = !(co_await conn->write_text(m)) && writes_ok;
          writer_done = true;
        },
        asio::detached);
    std::string message;
    net::Error err;
    while (!(err = co_await conn->read(message))) received.push_back(message);
    end_text = err.text;
    EXPECT_TRUE(co_await until([&] { return writer_done; }));
    EXPECT_TRUE(writes_ok);
  }));
  EXPECT_EQ(received, sent);
  EXPECT_EQ(end_text, "websocket: close 1000 (normal)");
}

// The server reads again only once the client has read what it sent: the read must go on
// while the write waits for the server, or neither ever ends.
TEST(Loop, AReadGoesOnWhileAWriteWaitsForTheServer) {
  const std::string big = big_message();
  std::optional<std::string> received;
  peer::Hold client_has_read;
  std::optional<std::string> read_text, write_text;
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      if (!wait_unread(fd, 64 << 10)) return;
      peer::send_all(fd, peer::frame(1, "read me first"));
      if (client_has_read.wait()) received = read_message(fd);
      peer::drain(fd);
    });
    ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto conn = co_await dial(ex, server.port());
      if (!conn) co_return;
      auto write = start_write(ex, *conn, big);
      auto read = start_read(ex, *conn);
      EXPECT_TRUE(co_await until([&] { return read->has_value(); })) << "the read waited for the write";
      client_has_read.release();
      EXPECT_TRUE(co_await until([&] { return write->has_value(); }));
      read_text = *read;
      write_text = *write;
      conn->close();
    }));
  }
  EXPECT_EQ(read_text, "read me first");
  EXPECT_EQ(write_text, "");
  ASSERT_TRUE(received);
  EXPECT_TRUE(*received == big) << "the message came out damaged";
}

// A ping that comes while a message is on the wire is answered between two of its frames (as
// the protocol allows) or after it, never inside a frame.
TEST(Loop, APingIsAnsweredWhileAWriteIsUnderWay) {
  const std::string big = big_message();
  std::optional<std::string> received;
  std::vector<peer::Frame> controls;
  std::optional<std::string> read_text, write_text;
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      if (!wait_unread(fd, 64 << 10)) return;
      peer::send_all(fd, peer::frame(9, "while writing"));
      received = read_message(fd, &controls);
      if (controls.empty()) {
        if (auto f = peer::read_frame(fd)) controls.push_back(*f);
      }
      peer::send_all(fd, peer::frame(1, "after"));
      peer::drain(fd);
    });
    ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto conn = co_await dial(ex, server.port());
      if (!conn) co_return;
      auto write = start_write(ex, *conn, big);
      auto read = start_read(ex, *conn);
      EXPECT_TRUE(co_await until([&] { return read->has_value() && write->has_value(); }));
      read_text = *read;
      write_text = *write;
      conn->close();
    }));
  }
  EXPECT_EQ(read_text, "after");
  EXPECT_EQ(write_text, "");
  ASSERT_TRUE(received);
  EXPECT_TRUE(*received == big) << "the message came out damaged";
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].opcode, 10);
  EXPECT_EQ(controls[0].payload, "while writing");
}

// The server stops reading, so the client's write cannot complete; then the connection ends
// from the server's side while the server still holds it open. The read must end at once,
// with the end's own text, and the write with it.
TEST(Loop, AnEndFromTheServerEndsTheReadWhileAWriteIsStuck) {
  struct Case {
    const char* name;
    std::function<void(int fd)> end;
    std::string text;
  };
  const Case cases[] = {
      {"a close", [](int fd) { peer::send_all(fd, peer::frame(8, peer::close_payload(1000, "bye"))); },
       "websocket: close 1000 (normal): bye"},
      {"a close with an unregistered code",
       [](int fd) { peer::send_all(fd, peer::frame(8, peer::close_payload(5000))); },
       library_text(websocket::error::bad_close_code)},
      {"the end of the stream", [](int fd) { ::shutdown(fd, SHUT_WR); },
       "websocket: close 1006 (abnormal closure): unexpected EOF"},
  };
  const std::string big = big_message();
  for (const auto& c : cases) {
    peer::Hold hold;
    bool released_by_test = false;
    std::optional<std::string> read_text, write_text;
    {
      peer::RawServer server([&](int fd) {
        peer::accept_upgrade(fd);
        if (!wait_unread(fd, 64 << 10)) return;
        c.end(fd);
        released_by_test = hold.wait();
      });
      ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto conn = co_await dial(ex, server.port());
        if (!conn) co_return;
        auto write = start_write(ex, *conn, big);
        auto read = start_read(ex, *conn);
        EXPECT_TRUE(co_await until([&] { return read->has_value() && write->has_value(); }))
            << c.name;
        read_text = *read;
        write_text = *write;
        hold.release();
      })) << c.name;
    }
    EXPECT_TRUE(released_by_test) << c.name << ": the read waited for the server to let go";
    EXPECT_EQ(read_text, "error: " + c.text) << c.name;
    EXPECT_EQ(write_text, c.text) << c.name;
  }
}

TEST(Loop, CloseAbandonsAStuckWriteAndEndsTheRead) {
  std::atomic<bool> stuck{false};
  std::vector<int> opcodes_after;
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      if (!wait_unread(fd, 64 << 10)) return;
      stuck = true;
      // Whole frames until the cut one: a close frame must not be among them.
      while (auto f = peer::read_frame(fd)) opcodes_after.push_back(f->opcode);
    });
    ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto conn = co_await dial(ex, server.port());
      if (!conn) co_return;
      auto write = start_write(ex, *conn, big_message());
      auto queued = start_write(ex, *conn, "queued behind it");
      auto read = start_read(ex, *conn);
      EXPECT_TRUE(co_await until([&] { return stuck.load(); }));
      conn->close();
      conn->close();  // a second time is harmless
      EXPECT_TRUE(co_await until([&] { return *write && *queued && *read; }));
      EXPECT_EQ(*write, kClosedText);
      EXPECT_EQ(*queued, kClosedText);
      EXPECT_EQ(*read, "error: " + kClosedText);
      std::string message;
      EXPECT_EQ((co_await conn->read(message)).text, kClosedText);
      EXPECT_EQ((co_await conn->write_text("too late")).text, kClosedText);
    }));
  }
  EXPECT_FALSE(opcodes_after.empty());
  EXPECT_EQ(std::count(opcodes_after.begin(), opcodes_after.end(), 8), 0) << "a close frame";
}

TEST(Loop, CloseEndsAWaitingReadAndSendsNoCloseFrame) {
  std::string after;
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      after = peer::drain(fd);
    });
    ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto conn = co_await dial(ex, server.port());
      if (!conn) co_return;
      auto read = start_read(ex, *conn);
      asio::steady_timer pause(ex, 50ms);
      co_await pause.async_wait(asio::use_awaitable);
      EXPECT_FALSE(read->has_value());
      // Destroying the connection closes it; the read still under way ends on the loop.
      conn.reset();
      EXPECT_TRUE(co_await until([&] { return read->has_value(); }));
      EXPECT_EQ(*read, "error: " + kClosedText);
    }));
  }
  EXPECT_EQ(after, "");
}

// Codes the registry has are echoed; any other, however high, fails the connection with
// 1002 as a reserved one does.
TEST(Loop, CloseCodesAsTheRegistryHasThem) {
  struct Case {
    std::uint16_t code;
    std::string text;
    std::uint16_t answer;
  };
  const std::string refused = library_text(websocket::error::bad_close_code);
  const Case cases[] = {
      {1003, "websocket: close 1003 (unsupported data)", 1003},
      {1012, "websocket: close 1012", 1012},
      {1013, "websocket: close 1013", 1013},
      {3000, "websocket: close 3000", 3000},
      {4999, "websocket: close 4999", 4999},
      {1004, refused, 1002},
      {2999, refused, 1002},
      {5000, refused, 1002},
      {65535, refused, 1002},
  };
  for (const auto& c : cases) {
    std::optional<peer::Frame> answer;
    std::optional<peer::Frame> after_answer;
    std::string read_text;
    {
      peer::RawServer server([&](int fd) {
        peer::accept_upgrade(fd);
        peer::send_all(fd, peer::frame(8, peer::close_payload(c.code)));
        answer = peer::read_frame(fd);
        after_answer = peer::read_frame(fd);
      });
      ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto conn = co_await dial(ex, server.port());
        if (!conn) co_return;
        std::string message;
        read_text = (co_await conn->read(message)).text;
      }));
    }
    EXPECT_EQ(read_text, c.text) << c.code;
    ASSERT_TRUE(answer) << c.code;
    EXPECT_EQ(answer->opcode, 8) << c.code;
    EXPECT_TRUE(answer->masked) << c.code;
    EXPECT_EQ(peer::close_code(answer->payload), c.answer) << c.code;
    EXPECT_FALSE(after_answer) << c.code << ": one close frame only";
  }
}

TEST(Loop, TheDialSetsTheUserTimeout) {
  peer::RawServer server([](int fd) {
    peer::accept_upgrade(fd);
    peer::drain(fd);
  });
  unsigned int timeout_ms = 0;
  ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto config = test_config();
    config.user_timeout = 7s;
    auto conn = co_await dial(ex, server.port(), config);
    if (!conn) co_return;
    socklen_t size = sizeof timeout_ms;
    ::getsockopt(boost::beast::get_lowest_layer(conn->socket()).socket().native_handle(),
                 IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout_ms, &size);
    conn->close();
  }));
  EXPECT_EQ(timeout_ms, 7000u);
}

}  // namespace

namespace {

unsigned int user_timeout_ms(net::Connection& conn) {
  unsigned int ms = 0;
  socklen_t size = sizeof ms;
  ::getsockopt(boost::beast::get_lowest_layer(conn.socket()).socket().native_handle(), IPPROTO_TCP,
               TCP_USER_TIMEOUT, &ms, &size);
  return ms;
}

// A live server that stops reading for three times the user timeout while a write of ours
// waits on its closed window (the kernel's user timeout alone would end the connection): the
// connection lives on, the write completes once the server reads again, and the user timeout
// is back once nothing of ours waits.
TEST(Loop, AServerThatStopsReadingForLongerThanTheUserTimeoutKeepsTheConnection) {
  const std::string big = big_message();
  std::optional<std::string> received;
  std::optional<std::string> read_text, write_text;
  bool restored = false;
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      if (!wait_unread(fd, 64 << 10)) return;
      std::this_thread::sleep_for(9s);
      received = read_message(fd);
      peer::send_all(fd, peer::frame(1, "got it"));
      peer::drain(fd);
    });
    ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      auto config = test_config();
      config.user_timeout = 3s;
      auto conn = co_await dial(ex, server.port(), config);
      if (!conn) co_return;
      auto write = start_write(ex, *conn, big);
      auto read = start_read(ex, *conn);
      EXPECT_TRUE(co_await until([&] { return read->has_value() && write->has_value(); }));
      read_text = *read;
      write_text = *write;
      restored = co_await until([&] { return user_timeout_ms(*conn) == 3000; });
      conn->close();
    }));
  }
  EXPECT_EQ(write_text, "");
  EXPECT_EQ(read_text, "got it");
  ASSERT_TRUE(received);
  EXPECT_TRUE(*received == big) << "the message came out damaged";
  EXPECT_TRUE(restored) << "the user timeout stayed off";
}

// Beast's read answers a ping, or refuses a frame, only once it may write, which our stuck
// write does not let it do; what the server sends after that lies unread. The read must end
// within a few seconds anyway, and the write with it. (A user timeout of 4 s: the watch looks
// every 400 ms, and a slow build still ends within the server's hold.)
TEST(Loop, AReadHeldBehindAStuckWriteEnds) {
  struct Case {
    const char* name;
    std::string held_by;
  };
  const Case cases[] = {
      {"a ping", peer::frame(9, "answer me")},
      {"a text message that is not UTF-8", peer::frame(1, "caf\xc3\x28")},
  };
  const std::string aborted = std::make_error_code(std::errc::connection_aborted).message();
  const std::string big = big_message();
  for (const auto& c : cases) {
    peer::Hold hold;
    std::optional<std::string> read_text, write_text;
    std::chrono::milliseconds took{};
    {
      peer::RawServer server([&](int fd) {
        peer::accept_upgrade(fd);
        if (!wait_stuck(fd)) return;
        peer::send_all(fd, c.held_by);
        // Apart, so that the close is not read with the frame before it.
        std::this_thread::sleep_for(300ms);
        peer::send_all(fd, peer::frame(8, peer::close_payload(1000, "bye")));
        hold.wait();
      });
      ASSERT_TRUE(run_loop([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto config = test_config();
        config.user_timeout = 4s;
        auto conn = co_await dial(ex, server.port(), config);
        if (!conn) co_return;
        const auto start = Clock::now();
        auto write = start_write(ex, *conn, big);
        auto read = start_read(ex, *conn);
        EXPECT_TRUE(co_await until([&] { return read->has_value() && write->has_value(); }))
            << c.name;
        took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        read_text = *read;
        write_text = *write;
        hold.release();
      })) << c.name;
    }
    EXPECT_EQ(read_text, "error: " + aborted) << c.name;
    EXPECT_EQ(write_text, aborted) << c.name;
    std::cout << c.name << ": the read ended " << took.count() << " ms after the write began\n";
  }
}

}  // namespace
