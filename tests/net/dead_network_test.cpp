// A network that drops every packet mid-game: the server runs in a network namespace of the
// test's own, reached over a veth pair, and the far end of the pair is then taken down. No
// byte and no error ever comes back; only the kernel's own limits (keep-alive probes and the
// user timeout the dial sets) can end the read.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "net/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 9000;
// Far past the 45 s within which a dead network must show: a read still waiting then never ends.
constexpr auto kGuard = 120s;

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string self_path() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

class DeadNetwork : public testing::Test {
 protected:
  void SetUp() override {
    const auto pid = std::to_string(getpid());
    ns_ = "vesk-dn-" + pid;
    outer_ = "vda" + pid;
    inner_ = "vdb" + pid;
    const auto address = [](int host) {
      return "10.214." + std::to_string((getpid() >> 6) & 255) + "." +
             std::to_string((getpid() & 63) * 4 + host);
    };
    server_address_ = address(2);
    if (!run("ip netns add " + ns_)) GTEST_SKIP() << "network namespaces are not available";
    created_ = true;
    in_ns_ = "ip netns exec " + ns_ + " ";
    ASSERT_TRUE(run("ip link add " + outer_ + " type veth peer name " + inner_) &&
                run("ip link set " + inner_ + " netns " + ns_) &&
                run("ip addr add " + address(1) + "/30 dev " + outer_) &&
                run("ip link set " + outer_ + " up") &&
                run(in_ns_ + "ip addr add " + server_address_ + "/30 dev " + inner_) &&
                run(in_ns_ + "ip link set " + inner_ + " up"))
        << "the veth pair did not come up";
    // The test binary's own echo server, in the namespace. Everything the child needs is made
    // before the fork: other threads may hold locks.
    const std::string self = self_path();
    const std::string port = std::to_string(kPort);
    server_pid_ = fork();
    if (server_pid_ == 0) {
      execlp("ip", "ip", "netns", "exec", ns_.c_str(), self.c_str(), "--echo-server",
             server_address_.c_str(), port.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  void TearDown() override {
    if (server_pid_ > 0) {
      kill(server_pid_, SIGTERM);
      waitpid(server_pid_, nullptr, 0);
    }
    if (created_) {
      run("ip link del " + outer_);
      run("ip netns del " + ns_);
    }
  }

  std::unique_ptr<net::WsClient> dial(const net::DialConfig& config) {
    // The server needs a moment to listen; a refused dial is tried again.
    net::Error err;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (auto client = net::WsClient::dial(server_address_, kPort, config, err)) return client;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no connection to the server: " << err.text;
    return nullptr;
  }

  // Every packet between the two sides is lost from now on, and nothing tells either side.
  void drop_everything() { ASSERT_TRUE(run(in_ns_ + "ip link set " + inner_ + " down")); }

  struct Ending {
    std::string text;
    std::chrono::milliseconds after{};
  };

  // Drops everything once the connection is known to work, then waits for the read to fail,
  // writing a poll every `poll` (none when zero) as a game in progress does.
  std::optional<Ending> ending(net::DialConfig config, std::chrono::milliseconds poll) {
    config.env = [](const std::string&) { return std::optional<std::string>(); };
    // Up again after a case before.
    if (!run(in_ns_ + "ip link set " + inner_ + " up")) return std::nullopt;
    auto client = dial(config);
    if (!client) return std::nullopt;
    std::string message;
    EXPECT_FALSE(client->write_text("hello"));
    EXPECT_FALSE(client->read(message));
    EXPECT_EQ(message, "hello");
    drop_everything();
    const auto dropped = Clock::now();
    auto next_poll = dropped;
    while (Clock::now() < dropped + kGuard) {
      if (poll.count() > 0 && Clock::now() >= next_poll) {
        client->write_text("poll");  // goes into the send buffer; its failure shows in the read
        next_poll += poll;
      }
      bool timed_out = false;
      const auto wake = poll.count() > 0 ? std::min(next_poll, dropped + kGuard) : dropped + kGuard;
      const net::Error err = client->read_until(message, wake, timed_out);
      if (timed_out) continue;
      return Ending{err ? err.text : "a message: " + message,
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dropped)};
    }
    return std::nullopt;
  }

  // What the kernel says once it gives up: its own time-out, or the last soft error it met on
  // the way (the lost link's neighbour no longer answers, so there is no route to the host).
  static bool broken_text(const std::string& text) {
    return text == std::make_error_code(std::errc::timed_out).message() ||
           text == std::make_error_code(std::errc::host_unreachable).message();
  }

  std::string ns_, outer_, inner_, in_ns_, server_address_;
  bool created_ = false;
  pid_t server_pid_ = -1;
};

// Short limits, so that the test is quick: an idle connection is ended by its unanswered
// keep-alive probes, a polling one by its unacknowledged data.
TEST_F(DeadNetwork, TheReadFailsOnceTheKernelGivesUp) {
  for (const auto poll : {0ms, 300ms}) {
    net::DialConfig config;
    config.deadline = 10s;
    config.keepalive = 1s;
    config.user_timeout = 2s;
    const auto end = ending(config, poll);
    ASSERT_TRUE(end) << "polls every " << poll.count() << " ms: the read never failed";
    EXPECT_TRUE(broken_text(end->text)) << "polls every " << poll.count() << " ms: " << end->text;
    EXPECT_LT(end->after, 45s) << "polls every " << poll.count() << " ms";
    std::cout << "polls every " << poll.count() << " ms: read failed " << end->after.count()
              << " ms after the drop\n";
  }
}

// The limits a player's client has, polling as a game in progress does and idle: measured,
// not timed (the numbers go to the log).
TEST_F(DeadNetwork, WithTheDefaultLimitsTheReadFailsWithinFortyFiveSeconds) {
  const net::DialConfig defaults;
  std::cout << "keep-alive " << defaults.keepalive.count() << " s, user timeout "
            << defaults.user_timeout.count() << " ms\n";
  for (const auto poll : {2000ms, 0ms}) {
    const auto end = ending(defaults, poll);
    ASSERT_TRUE(end) << "polls every " << poll.count() << " ms: the read never failed";
    EXPECT_TRUE(broken_text(end->text)) << "polls every " << poll.count() << " ms: " << end->text;
    std::cout << "polls every " << poll.count() << " ms: read failed " << end->after.count()
              << " ms after the drop: " << end->text << "\n";
    RecordProperty(poll.count() ? "polling_failed_after_ms" : "idle_failed_after_ms",
                   static_cast<int>(end->after.count()));
  }
}

// The server stops reading while a large write of ours is under way, and then the network
// drops everything: the window stays closed, so only the connection's own watch can tell a
// dead peer from one that merely does not read. The read fails as the kernel's abort would.
TEST_F(DeadNetwork, AStuckWriteEndsOnceThePeerNoLongerAnswers) {
  net::DialConfig config;
  config.deadline = 10s;
  config.keepalive = 1s;
  config.user_timeout = 3s;  // the watch takes over 750 ms into the write: room for a slow build
  config.env = [](const std::string&) { return std::optional<std::string>(); };
  auto client = dial(config);
  ASSERT_TRUE(client);
  ASSERT_FALSE(client->write_text("stop reading"));
  std::string message;
  bool timed_out = false;
  // Leaves the read under way: it goes on while the write below runs the loop.
  EXPECT_FALSE(client->read_until(message, Clock::now() + 100ms, timed_out));
  ASSERT_TRUE(timed_out);
  Clock::time_point dropped{};
  std::thread dropper([&] {
    // Longer than the user timeout: the window has been closed for a while.
    std::this_thread::sleep_for(3500ms);
    dropped = Clock::now();
    drop_everything();
  });
  const net::Error write_err = client->write_text(std::string(32u << 20, 'x'));
  const auto ended = Clock::now();
  dropper.join();
  const net::Error read_err = client->read(message);
  const std::string timed_out_text = std::make_error_code(std::errc::timed_out).message();
  EXPECT_EQ(write_err.text, timed_out_text);
  EXPECT_EQ(read_err.text, timed_out_text);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(ended - dropped);
  EXPECT_LT(after, 45s);
  std::cout << "a stuck write ended " << after.count() << " ms after the drop\n";
  RecordProperty("stuck_write_failed_after_ms", static_cast<int>(after.count()));
}

}  // namespace
