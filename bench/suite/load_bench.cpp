// Server load: rounds of many vesk-bot pairs playing whole games at once against one
// vesk-server; games per second per round, and the server's resident set at its peak.
//   load_bench VESK_SERVER VESK_BOT [-pairs N] [-rounds R]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process.hpp"
#include "stats.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bench::spawn;
using bench::status_kib;
using bench::read_port;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VESK_SERVER VESK_BOT [-pairs N] [-rounds R]\n", argv[0]);
    return 2;
  }
  int pairs = 50, rounds = 5;
  // Flags are read in pairs after the two program paths; the i + 1 bound means a last flag with no
  // value is ignored, as is an unknown pair.
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-pairs") == 0) pairs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "-rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  int out[2];
  // Close-on-exec keeps stray copies of the pipe out of the bots. The parent drops its own write
  // end after the spawn, so a server that dies early gives read_port an end of file instead of an
  // endless wait.
  if (::pipe2(out, O_CLOEXEC) != 0) return 1;
  const pid_t server = spawn({argv[1], "-host", "127.0.0.1", "-port", "0", "-max-per-address", "0"}, out[1]);
  ::close(out[1]);
  const std::string port = server > 0 ? read_port(out[0]) : "";
  if (port.empty()) {
    std::fprintf(stderr, "load_bench: the server did not start\n");
    // Guarded because kill with pid -1 would signal every process the user may signal.
    if (server > 0) ::kill(server, SIGTERM), ::waitpid(server, nullptr, 0);
    return 1;
  }
  const long rss0 = status_kib(server, "VmRSS:");
  std::vector<double> rates, failures;
  long peak = rss0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<pid_t> bots;
    const auto t0 = Clock::now();
    for (int i = 0; i < 2 * pairs; ++i) bots.push_back(spawn({argv[2], "-host", "127.0.0.1", "-port", port}, -1));
    int ended = 0, failed = 0;
    for (pid_t bot : bots) {
      int status = 0;
      // A failed spawn's -1 must not reach waitpid, where it means any child and could reap the
      // server.
      if (bot > 0 && ::waitpid(bot, &status, 0) == bot && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        ++ended;
      } else {
        ++failed;
      }
      peak = std::max(peak, status_kib(server, "VmRSS:"));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Two bots make one game, and their start-up is inside the timing: 98 clean exits in 7 s give
    // 7 games/s.
    rates.push_back(ended / 2.0 / seconds);
    failures.push_back(failed);
  }
  // The kernel's own high-water mark catches peaks between the samples taken after each bot; it
  // must be read while the server still runs.
  peak = std::max(peak, status_kib(server, "VmHWM:"));
  const long rss_end = status_kib(server, "VmRSS:");
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  std::printf("INFO %d pairs at once, %d rounds\n", pairs, rounds);
  bench::report("load_games_per_s", rates, "games/s");
  bench::report("load_failed_bots", failures, "bots");
  bench::report("load_server_start_rss_kib", {static_cast<double>(rss0)}, "KiB");
  bench::report("load_server_peak_rss_kib", {static_cast<double>(peak)}, "KiB");
  bench::report("load_server_end_rss_kib", {static_cast<double>(rss_end)}, "KiB");
  return 0;
}
