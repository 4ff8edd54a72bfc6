// Load on the trial server: rounds of N bot pairs, each bot on its own thread and connection
// in this process, playing whole games at once against one vesk-server process. Prints games
// per second for each round, how long a poll waits for its answer meanwhile (one match of its
// own, polled every 2 ms from the start of the first round to the end of the last), and the
// server's resident memory, idle and at its peak (VmHWM).
//   server_load_bench [-pairs N] [-rounds R]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "../../tests/server/child.hpp"
#include "net/ws_client.hpp"
#include "server/bot_runner.hpp"
#include "server/cards.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long status_kib(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// One round: every bot at once; returns the seconds it took and counts the games that ended.
double round_of(int pairs, int port, vesk::server::Rng& ids, int& games, int& failed) {
  std::atomic<int> ended{0}, bad{0};
  std::vector<std::thread> bots;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2 * pairs; ++i) {
    vesk::Uuid id = ids.uuid();
    bots.emplace_back([&, id] {
      auto run = vesk::server::run_bot("127.0.0.1", port, id, [](const std::string&) {});
      (run.status == 0 ? ended : bad)++;
    });
  }
  for (auto& t : bots) t.join();
  games = ended / 2;
  failed = bad;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User plus system CPU time the process has used, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  if (f.size() < 13) return -1;
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Two connections of one running game, nobody to move: the first one's polls are then
// answered with an empty result and nothing else comes between them.
class PollProbe {
 public:
  bool start(int port, vesk::server::Rng& ids) {
    net::Error err;
    for (auto* side : {&sentinal_, &scourge_}) {
      side->conn = net::WsClient::dial("127.0.0.1", port, net::DialConfig{}, err);
      side->id = ids.uuid();
      if (!side->conn) return false;
    }
    return send(sentinal_, "query") && wait_for(sentinal_, "found") &&
           send(scourge_, "query") && wait_for(scourge_, "found") &&
           send(sentinal_, "join") && wait_for(sentinal_, "joined p1") &&
           send(scourge_, "join") && wait_for(scourge_, "joined p2") &&
           send(sentinal_, "play", "ready") && send(scourge_, "play", "ready") &&
           wait_for(sentinal_, "Sentinal turn") && wait_for(sentinal_, "played") &&
           wait_for(scourge_, "played");
  }

  // Polls every 2 ms until stop is set; each answer's wait in microseconds.
  std::vector<double> run(const std::atomic<bool>& stop) {
    std::vector<double> waits;
    std::string message;
    while (!stop) {
      auto sent = Clock::now();
      if (!send(sentinal_, "poll") || sentinal_.conn->read(message)) break;
      waits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      std::this_thread::sleep_until(sent + std::chrono::milliseconds(2));
    }
    return waits;
  }

 private:
  struct Side {
    std::unique_ptr<net::WsClient> conn;
    vesk::Uuid id;
    vesk::Uuid match;
  };

  bool send(Side& side, const char* word, const char* ready = nullptr) {
    vesk::SessionCommand c;
    c.ID = side.id;
    c.MatchID = side.match;
    c.Command = word;
    if (ready) c.GameCommand = vesk::Command{0, "s", ready};
    return !side.conn->write_text(vesk::to_json(c));
  }

  bool wait_for(Side& side, const char* text) {
    std::string message;
    for (int i = 0; i < 100; ++i) {
      if (side.conn->read(message)) return false;
      auto result = vesk::read_session_command_result(message);
      if (!result || result->Result != text) continue;
      if (std::string_view(text) == "found") side.match = result->MatchID;
      return true;
    }
    return false;
  }

  Side sentinal_, scourge_;
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int pairs = 100, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-pairs") == 0) pairs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "-rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  vesk::server::testing::ServerProcess server(VESK_SERVER_BIN, {"-seed", "1", "-max-per-address", "0"});
  if (server.port() == 0) {
    std::fprintf(stderr, "server_load_bench: the server did not start\n");
    return 1;
  }
  pid_t pid = server.pid();
  long idle = status_kib(pid, "VmRSS:");
  vesk::server::Rng ids(2);
  std::printf("%d pairs at once, %d rounds\n", pairs, rounds);
  PollProbe probe;
  if (!probe.start(server.port(), ids)) {
    std::fprintf(stderr, "server_load_bench: the polling match did not start\n");
    return 1;
  }
  std::atomic<bool> stop_polling{false};
  std::vector<double> waits;
  std::thread poller([&] { waits = probe.run(stop_polling); });
  for (int r = 0; r < rounds; ++r) {
    int games = 0, failed = 0;
    double cpu_before = cpu_seconds(pid);
    double seconds = round_of(pairs, server.port(), ids, games, failed);
    double cpu = cpu_seconds(pid) - cpu_before;
    std::printf("round %d: %d games in %.3f s = %.1f games/s, %d bots failed, server CPU %.0f%%\n",
                r + 1, games, seconds, games / seconds, failed, 100 * cpu / seconds);
  }
  stop_polling = true;
  poller.join();
  std::printf("poll answered under load: p50 %.0f us, p99 %.0f us, max %.0f us (%zu polls)\n",
              quantile(waits, 0.5), quantile(waits, 0.99), quantile(waits, 1), waits.size());
  std::printf("server RSS idle %ld KiB, peak (VmHWM) %ld KiB, now %ld KiB\n", idle,
              status_kib(pid, "VmHWM:"), status_kib(pid, "VmRSS:"));
  return 0;
}
