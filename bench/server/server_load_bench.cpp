// Load on the trial server: rounds of N bot pairs, each bot on its own thread and connection
// in this process, playing whole games at once against one vesk-server process. Prints games
// per second for each round and the server's resident memory, idle and at its peak (VmHWM).
//   server_load_bench [-pairs N] [-rounds R]
#include <unistd.h>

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
#include "server/bot_runner.hpp"
#include "server/cards.hpp"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  int pairs = 100, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-pairs") == 0) pairs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "-rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  vesk::server::testing::ServerProcess server(VESK_SERVER_BIN, {"-seed", "1"});
  if (server.port() == 0) {
    std::fprintf(stderr, "server_load_bench: the server did not start\n");
    return 1;
  }
  pid_t pid = server.pid();
  long idle = status_kib(pid, "VmRSS:");
  vesk::server::Rng ids(2);
  std::printf("%d pairs at once, %d rounds\n", pairs, rounds);
  for (int r = 0; r < rounds; ++r) {
    int games = 0, failed = 0;
    double cpu_before = cpu_seconds(pid);
    double seconds = round_of(pairs, server.port(), ids, games, failed);
    double cpu = cpu_seconds(pid) - cpu_before;
    std::printf("round %d: %d games in %.3f s = %.1f games/s, %d bots failed, server CPU %.0f%%\n",
                r + 1, games, seconds, games / seconds, failed, 100 * cpu / seconds);
  }
  std::printf("server RSS idle %ld KiB, peak (VmHWM) %ld KiB, now %ld KiB\n", idle,
              status_kib(pid, "VmHWM:"), status_kib(pid, "VmRSS:"));
  return 0;
}
