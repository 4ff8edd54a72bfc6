// Server load: rounds of many vesk-bot pairs playing whole games at once against one
// vesk-server; games per second per round, and the server's resident set at its peak.
//   load_bench VESK_SERVER VESK_BOT [-pairs N] [-rounds R]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "stats.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long status_kib(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  return -1;
}

// Starts a program with its standard output on out_fd (or /dev/null) and standard error on
// /dev/null; its pid, or -1.
pid_t spawn(const std::vector<std::string>& args, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

// Reads the server's "listening on HOST:PORT" line; the port, or empty.
std::string read_port(int fd) {
  std::string text;
  char c;
  while (text.find('\n') == std::string::npos && ::read(fd, &c, 1) == 1) text += c;
  const auto colon = text.rfind(':');
  if (text.rfind("listening on ", 0) != 0 || colon == std::string::npos) return {};
  return text.substr(colon + 1, text.find('\n') - colon - 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VESK_SERVER VESK_BOT [-pairs N] [-rounds R]\n", argv[0]);
    return 2;
  }
  int pairs = 50, rounds = 5;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-pairs") == 0) pairs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "-rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return 1;
  const pid_t server = spawn({argv[1], "-host", "127.0.0.1", "-port", "0"}, out[1]);
  ::close(out[1]);
  const std::string port = server > 0 ? read_port(out[0]) : "";
  if (port.empty()) {
    std::fprintf(stderr, "load_bench: the server did not start\n");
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
      if (bot > 0 && ::waitpid(bot, &status, 0) == bot && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        ++ended;
      } else {
        ++failed;
      }
      peak = std::max(peak, status_kib(server, "VmRSS:"));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    rates.push_back(ended / 2.0 / seconds);
    failures.push_back(failed);
  }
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
