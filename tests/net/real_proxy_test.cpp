// The tunnels through real proxies: tinyproxy for CONNECT, microsocks for SOCKS5, started on
// loopback ports with configurations of the test's own. A loopback target never goes through
// a proxy, so the target server runs in a network namespace made for the test and is reached
// by its address on a veth pair.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/ws_client.hpp"
#include "support/ws_peer.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kTargetPort = 9000;
constexpr int kClosedPort = 9001;

// A process of the test's own, ended by its id.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Starts argv with standard error into log; with ready_line, waits for that line on its
  // standard output. False when it cannot start or ends first.
  bool start(const std::vector<std::string>& argv, const std::string& log,
             const std::string& ready_line = "") {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    // Everything the child needs is made before the fork: other threads may hold locks.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      if (err >= 0) dup2(err, STDERR_FILENO);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (err >= 0) ::close(err);
    ::close(out[1]);
    bool ready = ready_line.empty();
    std::string line;
    char c = 0;
    while (!ready && read(out[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      ready = line == ready_line;
      line.clear();
    }
    ::close(out[0]);
    return pid_ > 0 && ready;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Waits until something accepts connections on the loopback port; a proxy needs a moment.
bool wait_for_listener(std::uint16_t port) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string self_path() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

class RealProxy : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto pid = std::to_string(getpid());
    ns_ = "vesk-" + pid;
    outer_ = "vka" + pid;
    const std::string inner = "vkb" + pid;
    // A /30 of 10.213.0.0/16 picked by the process id, so parallel runs do not collide.
    const auto address = [](int host) {
      return "10.213." + std::to_string((getpid() >> 6) & 255) + "." +
             std::to_string((getpid() & 63) * 4 + host);
    };
    target_ = address(2);
    char dir[] = "/tmp/vesk-net-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    const std::string in_ns = "ip netns exec " + ns_ + " ";
    if (!run("ip netns add " + ns_)) return;
    created_ = true;
    ready_ = run("ip link add " + outer_ + " type veth peer name " + inner) &&
             run("ip link set " + inner + " netns " + ns_) &&
             run("ip addr add " + address(1) + "/30 dev " + outer_) && run("ip link set " + outer_ + " up") &&
             run(in_ns + "ip addr add " + target_ + "/30 dev " + inner) &&
             run(in_ns + "ip link set " + inner + " up") && run(in_ns + "ip link set lo up");
    server_ = new Child;
    ready_ = ready_ && server_->start({"ip", "netns", "exec", ns_, self_path(), "--echo-server",
                                       target_, std::to_string(kTargetPort)},
                                      dir_ + "/server.log", "ready");
  }

  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    if (created_) {
      run("ip link del " + outer_);
      run("ip netns del " + ns_);
    }
    if (!dir_.empty()) {
      std::error_code ignored;  // a leftover folder in /tmp is no reason to fail the suite
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  void SetUp() override {
    if (!created_) GTEST_SKIP() << "network namespaces are not available";
    ASSERT_TRUE(ready_) << "namespace or target server did not come up; see " << dir_;
  }

  static net::DialConfig via(const std::string& proxy) {
    net::DialConfig config;
    config.deadline = 20s;
    config.env = [proxy](const std::string& name) {
      return name == "HTTP_PROXY" ? std::optional<std::string>(proxy) : std::nullopt;
    };
    return config;
  }

  // Starts tinyproxy on a free port, allowing CONNECT to the ports given.
  std::uint16_t start_tinyproxy(Child& proxy, const std::vector<int>& connect_ports) {
    const auto port = peer::free_port();
    const std::string conf = dir_ + "/tinyproxy-" + std::to_string(port) + ".conf";
    std::ofstream out(conf);
    out << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
        << "LogFile \"" << dir_ << "/tinyproxy.log\"\nLogLevel Info\nMaxClients 8\n";
    for (int p : connect_ports) out << "ConnectPort " << p << "\n";
    out.close();
    EXPECT_TRUE(proxy.start({"tinyproxy", "-d", "-c", conf}, dir_ + "/tinyproxy.err"));
    EXPECT_TRUE(wait_for_listener(port)) << "tinyproxy did not start";
    return port;
  }

  std::uint16_t start_microsocks(Child& proxy) {
    const auto port = peer::free_port();
    EXPECT_TRUE(proxy.start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u",
                             "ann", "-P", "s3cret"},
                            dir_ + "/microsocks.log"));
    EXPECT_TRUE(wait_for_listener(port)) << "microsocks did not start";
    return port;
  }

  static void expect_echo(const std::string& proxy) {
    net::Error err;
    auto client = net::WsClient::dial(target_, kTargetPort, via(proxy), err);
    ASSERT_TRUE(client) << err.text;
    const std::string text = std::string(9000, 'x') + " through " + proxy;
    EXPECT_FALSE(client->write_text(text));
    std::string echo;
    EXPECT_FALSE(client->read(echo));
    EXPECT_EQ(echo, text);
    client->close();
  }

  static inline std::string ns_, outer_, target_, dir_;
  static inline bool created_ = false;
  static inline bool ready_ = false;
  static inline Child* server_ = nullptr;
};

TEST_F(RealProxy, ConnectTunnelThroughTinyproxy) {
  Child proxy;
  const auto port = start_tinyproxy(proxy, {kTargetPort});
  expect_echo("http://127.0.0.1:" + std::to_string(port));
  proxy.stop();
  std::ifstream log(dir_ + "/tinyproxy.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("CONNECT " + target_ + ":" + std::to_string(kTargetPort)), std::string::npos)
      << "the dial did not go through the proxy";
}

TEST_F(RealProxy, TinyproxyRefusingThePortFailsTheDial) {
  Child proxy;
  const auto port = start_tinyproxy(proxy, {443});
  net::Error err;
  EXPECT_FALSE(net::WsClient::dial(target_, kTargetPort, via("127.0.0.1:" + std::to_string(port)), err));
  EXPECT_TRUE(err.text.starts_with("proxy: 403 ")) << err.text;
}

TEST_F(RealProxy, Socks5TunnelThroughMicrosocks) {
  Child proxy;
  const auto port = start_microsocks(proxy);
  expect_echo("socks5://ann:s3cret@127.0.0.1:" + std::to_string(port));
}

TEST_F(RealProxy, MicrosocksFailuresFailTheDial) {
  Child proxy;
  const auto port = start_microsocks(proxy);
  const std::string at = "127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string proxy;
    int target_port;
    std::string text;
  };
  const Case cases[] = {
      {"socks5://ann:s3cret@" + at, kClosedPort, "socks5: connection refused"},
      {"socks5://ann:wrong@" + at, kTargetPort, "socks5: username/password authentication failed"},
      {"socks5://" + at, kTargetPort, "socks5: no acceptable authentication methods"},
  };
  for (const auto& c : cases) {
    net::Error err;
    EXPECT_FALSE(net::WsClient::dial(target_, c.target_port, via(c.proxy), err));
    EXPECT_EQ(err.text, c.text) << c.proxy;
  }
}

}  // namespace
