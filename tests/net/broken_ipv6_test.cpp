// A name with an IPv6 and an IPv4 address, on a network that silently loses every packet to
// the IPv6 one, as a broken network does. The test runs itself again in a network and a mount
// namespace of its own: the IPv6 address is on-link over a veth whose neighbour entry names a
// link address nobody has, so each SYN goes out and reaches no one; a hosts file gives the
// name both addresses, and the server listens on the IPv4 one.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "net/ws_client.hpp"
#include "support/ws_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kName = "game.test";
constexpr const char* kLost = "2001:db8:7636::1";
constexpr const char* kOwn6 = "2001:db8:7636::2";
constexpr const char* kOwn4 = "10.76.36.2";
constexpr const char* kInside = "VESK_BROKEN_V6_REPORT";

bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the system's resolver makes of the name, in its order.
std::string resolved(const char* name) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  std::string list;
  for (const auto& entry : resolver.resolve(name, "1", ec))
    list += entry.endpoint().address().to_string() + " ";
  return list;
}

// Inside the namespaces: the dial with a player's settings but the proxy variables.
void dial_over_the_broken_network(const std::string& report) {
  const std::string addresses = resolved(kName);
  ASSERT_NE(addresses.find(kLost), std::string::npos) << addresses;
  ASSERT_NE(addresses.find(kOwn4), std::string::npos) << addresses;
  peer::RawServer server([](int fd) {
    peer::accept_upgrade(fd);
    peer::drain(fd);
  }, kOwn4);
  ASSERT_TRUE(server.ok());
  net::DialConfig config;
  config.env = [](const std::string&) { return std::optional<std::string>(); };
  net::Error err;
  const auto start = Clock::now();
  auto client = net::WsClient::dial(kName, server.port(), config, err);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ASSERT_TRUE(client) << "after " << took.count() << " ms: " << err.text;
  client->close();
  std::ofstream{report} << took.count() << " ms, addresses " << addresses << "\n";
}

TEST(BrokenIPv6, ANameWithALostIPv6AddressConnectsOverIPv4) {
  if (const char* report = std::getenv(kInside)) return dial_over_the_broken_network(report);
  if (!run_quietly("unshare -n -m true") || !run_quietly("ip -V"))
    GTEST_SKIP() << "not run: needs root (network and mount namespaces) and ip";
  const std::string dir =
      std::filesystem::temp_directory_path() / ("vesk-broken-v6-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string hosts = dir + "/hosts", report = dir + "/report", log = dir + "/log";
  std::ofstream{hosts} << "127.0.0.1 localhost\n::1 localhost\n"
                       << kLost << " " << kName << "\n" << kOwn4 << " " << kName << "\n";
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string setup =
      "ip link set lo up && ip link add vesk6a type veth peer name vesk6b && "
      "ip link set vesk6a up && ip link set vesk6b up && "
      "ip -6 addr add " + std::string(kOwn6) + "/64 dev vesk6a nodad && "
      "ip addr add " + kOwn4 + "/24 dev vesk6a && "
      "ip -6 neigh replace " + kLost + " lladdr 02:00:00:00:76:36 dev vesk6a nud permanent && "
      "mount --bind " + hosts + " /etc/hosts";
  const std::string command = std::string(kInside) + "=" + report + " unshare -n -m sh -c '" + setup +
                              " && exec \"$0\" --gtest_filter=" + test->test_suite_name() + "." +
                              test->name() + "' " + self + " >" + log + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string said = read_all(report), output = read_all(log);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0) << output;
  ASSERT_FALSE(said.empty()) << "did not run in the namespaces:\n" << output;
  std::cout << "connected over IPv4 " << said;
  RecordProperty("connected_after_ms", std::stoi(said));
}

}  // namespace
