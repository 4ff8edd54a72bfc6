// The reader and the writer run the connection's I/O themselves, taking turns. These are the
// orders in which one of them could wait on the other for ever, or both touch the stream.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/ws_client.hpp"
#include "support/ws_peer.hpp"

namespace {

using namespace std::chrono_literals;

constexpr auto kGuard = 10s;

net::DialConfig test_config() {
  net::DialConfig config;
  config.deadline = 10s;
  config.env = [](const std::string&) { return std::optional<std::string>(); };
  return config;
}

std::unique_ptr<net::WsClient> dial(std::uint16_t port) {
  net::Error err;
  auto client = net::WsClient::dial("127.0.0.1", port, test_config(), err);
  EXPECT_TRUE(client) << err.text;
  return client;
}

// A message far larger than the socket buffers on both sides, so that writing it blocks
// until the server reads, and is sent in pieces of whatever size the socket takes at once.
// Its bytes differ with their place (a prime period), so a piece sent twice, lost or out of
// order shows.
std::string big_message() {
  std::string text(32u << 20, ' ');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('!' + i % 89);
  return text;
}

// Reads frames until one whole data message, giving the control frames met on the way.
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

class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGuard, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// One read on a thread of its own: the message, or the failure's text. `then` opens once
// the read has ended.
std::future<std::string> read_in_background(net::WsClient& client, Gate* then = nullptr) {
  return std::async(std::launch::async, [&client, then] {
    std::string message;
    const net::Error err = client.read(message);
    if (then) then->open();
    return err ? err.text : message;
  });
}

// As the interpreter does: it reads a message, then is held outside read() (a hand-over that
// nobody takes) while the driver writes.
TEST(Turns, WritesCompleteWhileTheReaderIsHeldOutsideRead) {
  std::vector<std::string> received;
  Gate reader_may_go_on;
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      peer::send_all(fd, peer::frame(1, "update") + peer::frame(9, "meanwhile") + peer::frame(1, "left"));
      for (int i = 0; i < 3; ++i) received.push_back(read_message(fd).value_or("<lost>"));
      reader_may_go_on.open();
      peer::drain(fd);
    });
    auto client = dial(server.port());
    ASSERT_TRUE(client);
    std::string message;
    ASSERT_FALSE(client->read(message));
    EXPECT_EQ(message, "update");
    // The reader is now away; the writer alone must get its messages out.
    auto writes = std::async(std::launch::async, [&] {
      std::vector<std::string> results;
      for (const char* m : {"state request", "poll", "leave"}) results.push_back(client->write_text(m).text);
      return results;
    });
    ASSERT_EQ(writes.wait_for(kGuard), std::future_status::ready) << "a write waited for the reader";
    EXPECT_EQ(writes.get(), (std::vector<std::string>{"", "", ""}));
    EXPECT_TRUE(reader_may_go_on.wait());
    ASSERT_FALSE(client->read(message));
    EXPECT_EQ(message, "left");
    client->close();
  }
  EXPECT_EQ(received, (std::vector<std::string>{"state request", "poll", "leave"}));
}

// Whichever of the two runs the I/O when the ping comes, the pong goes out, after the message
// being written and not inside it.
TEST(Turns, APingIsAnsweredWhileAWriteIsUnderWay) {
  const std::string big = big_message();
  std::optional<std::string> received;
  std::vector<peer::Frame> controls;
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      peer::send_all(fd, peer::frame(9, "while writing"));
      received = read_message(fd, &controls);
      // The pong may come after the whole message.
      if (controls.empty())
        if (auto f = peer::read_frame(fd)) controls.push_back(*f);
      peer::send_all(fd, peer::frame(1, "after"));
      peer::drain(fd);
    });
    auto client = dial(server.port());
    ASSERT_TRUE(client);
    auto reader = read_in_background(*client);
    EXPECT_FALSE(client->write_text(big));
    ASSERT_EQ(reader.wait_for(kGuard), std::future_status::ready) << "the read never ended";
    EXPECT_EQ(reader.get(), "after");
    client->close();
  }
  ASSERT_TRUE(received);
  EXPECT_EQ(received->size(), big.size());
  EXPECT_TRUE(*received == big) << "the message came out damaged";
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].opcode, 0xA);
  EXPECT_EQ(controls[0].payload, "while writing");
}

struct ThreadState {
  char state = '?';     // R, S, D, ... as the kernel tells it
  long voluntary = -1;  // times the thread has gone to sleep
};

ThreadState thread_state(pid_t tid) {
  ThreadState out;
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("State:") && line.size() > 7) out.state = line[7];
    if (line.starts_with("voluntary_ctxt_switches:")) out.voluntary = std::stol(line.substr(24));
  }
  return out;
}

// The session's reader sits in read() nearly all the time while the driver writes: a write
// must go out on the writer's own thread, not by waking the reader to run it. The reader's
// count of sleeps tells whether it was woken.
TEST(Turns, WritesGoOutWithoutWakingTheReaderThatWaitsForBytes) {
  constexpr int kWrites = 20;
  std::vector<std::string> sent;
  std::vector<std::string> received;
  ThreadState before;
  ThreadState after;
  {
    Gate server_may_answer;
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      for (int i = 0; i < kWrites; ++i) received.push_back(read_message(fd).value_or("<lost>"));
      server_may_answer.wait();
      peer::send_all(fd, peer::frame(1, "answer"));
      peer::drain(fd);
    });
    auto client = dial(server.port());
    ASSERT_TRUE(client);
    std::atomic<pid_t> reader_tid{0};
    auto reader = std::async(std::launch::async, [&] {
      reader_tid = ::gettid();
      std::string message;
      const net::Error err = client->read(message);
      return err ? err.text : message;
    });
    const auto guard_end = std::chrono::steady_clock::now() + kGuard;
    while ((reader_tid == 0 || (before = thread_state(reader_tid)).state != 'S') &&
           std::chrono::steady_clock::now() < guard_end)
      std::this_thread::yield();
    ASSERT_EQ(before.state, 'S') << "the reader never went to sleep in read()";
    for (int i = 0; i < kWrites; ++i) {
      sent.push_back("poll " + std::to_string(i));
      ASSERT_FALSE(client->write_text(sent.back()));
    }
    after = thread_state(reader_tid);
    server_may_answer.open();
    ASSERT_EQ(reader.wait_for(kGuard), std::future_status::ready) << "the read never ended";
    EXPECT_EQ(reader.get(), "answer");
    client->close();
  }
  // A reader that runs each write wakes at least once for each; a sleep or two may still be
  // the reader's own way into its wait, seen as asleep a moment early.
  EXPECT_LE(after.voluntary - before.voluntary, 2) << "the reader was woken by the writes";
  EXPECT_EQ(received, sent);
}

// A write that cannot finish (the server reads nothing) and a read that has nothing to read,
// each on its own thread, both ended by close() from a third.
TEST(Turns, CloseFromAThirdThreadEndsABlockedReadAndABlockedWrite) {
  Gate server_may_go;
  Gate write_under_way;
  peer::RawServer server([&](int fd) {
    peer::accept_upgrade(fd);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) > 0) write_under_way.open();
    server_may_go.wait();
  });
  auto client = dial(server.port());
  ASSERT_TRUE(client);
  const std::string big = big_message();
  auto writer = std::async(std::launch::async, [&] { return client->write_text(big).text; });
  auto reader = std::async(std::launch::async, [&] {
    std::string message;
    return client->read(message).text;
  });
  ASSERT_TRUE(write_under_way.wait());
  // Neither can end by itself; which of them runs the I/O when close() comes does not matter.
  EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
  std::thread([&] { client->close(); }).join();
  ASSERT_EQ(writer.wait_for(kGuard), std::future_status::ready) << "the write survived close()";
  ASSERT_EQ(reader.wait_for(kGuard), std::future_status::ready) << "the read survived close()";
  EXPECT_EQ(writer.get(), "connection closed by this client");
  EXPECT_EQ(reader.get(), "connection closed by this client");
  server_may_go.open();
}

// The reader waits for bytes while a writer is stuck on a full socket, and the server reads
// again only once the client has read what it sent: the writer's own turn at the I/O must
// carry the waiting read too, or neither ever ends.
TEST(Turns, AReadGoesOnWhileAWriteWaitsForTheServer) {
  Gate write_under_way;
  Gate client_has_read;
  const std::string big = big_message();
  std::optional<std::string> received;
  std::string read_text, write_text;
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) return;
      // Time for the client's buffers to fill, so that its write waits on the socket.
      std::this_thread::sleep_for(100ms);
      write_under_way.open();
      peer::send_all(fd, peer::frame(1, "read me first"));
      if (client_has_read.wait()) received = read_message(fd);
      peer::drain(fd);
    });
    auto client = dial(server.port());
    ASSERT_TRUE(client);
    auto reader = read_in_background(*client, &client_has_read);
    // The reader waits for bytes before the write begins.
    std::this_thread::sleep_for(20ms);
    auto writer = std::async(std::launch::async, [&] { return client->write_text(big).text; });
    ASSERT_TRUE(write_under_way.wait());
    const bool read_ended = reader.wait_for(kGuard) == std::future_status::ready;
    const bool write_ended = read_ended && writer.wait_for(kGuard) == std::future_status::ready;
    client->close();
    ASSERT_TRUE(read_ended) << "the read waited for the stuck write";
    ASSERT_TRUE(write_ended);
    read_text = reader.get();
    write_text = writer.get();
  }
  EXPECT_EQ(read_text, "read me first");
  EXPECT_EQ(write_text, "");
  ASSERT_TRUE(received);
  EXPECT_TRUE(*received == big) << "the message came out damaged";
}

// Many round trips with reads and writes interleaved in every way the scheduler picks; the
// server pings before each answer so that control answers are written by both sides' turns.
TEST(Turns, ReadsWritesAndClosesFromThreeThreads) {
  constexpr int kRounds = 300;
  peer::RawServer server([](int fd) {
    peer::accept_upgrade(fd);
    for (int i = 0;; ++i) {
      auto message = read_message(fd);
      if (!message) return;
      peer::send_all(fd, peer::frame(9, std::to_string(i)) + peer::frame(1, *message));
    }
  });
  auto client = dial(server.port());
  ASSERT_TRUE(client);
  std::atomic<int> echoed{0};
  auto reader = std::async(std::launch::async, [&] {
    std::string message;
    while (!client->read(message)) ++echoed;
  });
  for (int i = 0; i < kRounds; ++i) ASSERT_FALSE(client->write_text("round " + std::to_string(i)));
  while (echoed < kRounds / 2) std::this_thread::yield();
  std::thread([&] { client->close(); }).join();
  ASSERT_EQ(reader.wait_for(kGuard), std::future_status::ready);
  EXPECT_TRUE(client->write_text("after close"));
}

// A read whose deadline passes leaves its operation under way: a message cut across the
// deadline comes out whole at the next read, and a ping that came while the reader was away
// is answered once it waits again.
TEST(Turns, AReadThatTimesOutGoesOnAtTheNextRead) {
  const std::string whole = peer::frame(1, std::string(3000, 'm'));
  Gate rest_may_go;
  std::vector<peer::Frame> answers;
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      peer::send_all(fd, whole.substr(0, 1000));
      rest_may_go.wait();
      peer::send_all(fd, whole.substr(1000) + peer::frame(9, "away"));
      if (auto f = peer::read_frame(fd)) answers.push_back(*f);
      peer::drain(fd);
    });
    auto client = dial(server.port());
    ASSERT_TRUE(client);
    std::string message = "untouched";
    bool timed_out = false;
    EXPECT_FALSE(client->read_until(message, std::chrono::steady_clock::now() + 50ms, timed_out));
    EXPECT_TRUE(timed_out);
    EXPECT_EQ(message, "untouched");
    rest_may_go.open();
    const net::Error err = client->read_until(message, std::chrono::steady_clock::now() + kGuard, timed_out);
    ASSERT_FALSE(err) << err.text;
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(message, std::string(3000, 'm'));
    // Between reads nothing runs the connection; the next wait answers what came.
    EXPECT_FALSE(client->read_until(message, std::chrono::steady_clock::now() + 100ms, timed_out));
    EXPECT_TRUE(timed_out);
    client->close();
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].opcode, 0xA);
  EXPECT_EQ(answers[0].payload, "away");
}

// Two threads' writes take turns, each message whole on the wire; a write that must not wait
// for another is turned away while one is under way.
TEST(Turns, WritesFromTwoThreadsTakeTurnsAndAFreeOnlyWriteNeverWaits) {
  const std::string big = big_message();
  Gate server_may_read;
  std::vector<std::string> received;
  int polls_written = 0;
  {
    peer::RawServer server([&](int fd) {
      peer::accept_upgrade(fd);
      server_may_read.wait();
      for (;;) {
        received.push_back(read_message(fd).value_or("<lost>"));
        if (received.back() == "after" || received.back() == "<lost>") break;
      }
      peer::drain(fd);
    });
    auto client = dial(server.port());
    ASSERT_TRUE(client);
    auto first = std::async(std::launch::async, [&] { return client->write_text(big).text; });
    // Free-only writes go out until the big one has begun, then are turned away at once.
    std::optional<net::Error> free_only;
    const auto guard_end = std::chrono::steady_clock::now() + kGuard;
    while ((free_only = client->write_text_if_free("poll")) && std::chrono::steady_clock::now() < guard_end) {
      ASSERT_FALSE(*free_only);
      ++polls_written;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(free_only) << "the big write never began";
    auto second = std::async(std::launch::async, [&] { return client->write_text("after").text; });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "two writes at once";
    server_may_read.open();
    ASSERT_EQ(first.wait_for(kGuard), std::future_status::ready);
    ASSERT_EQ(second.wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(first.get(), "");
    EXPECT_EQ(second.get(), "");
    client->close();
  }
  std::vector<std::string> expected(static_cast<std::size_t>(polls_written), "poll");
  expected.push_back(big);
  expected.push_back("after");
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "a message came out damaged or out of order";
}

}  // namespace
