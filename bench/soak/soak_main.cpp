// A long run: bot pairs play whole games against a vesk-server while one real client2 is fed
// game states, for the time given; then the errors seen and the memory of the client and the
// server at the start and at the end. Not a test: it takes minutes and its figures depend on
// the machine.
//   soak [--minutes M | --seconds S] [--pairs N] [--bot-pause-ms MS] [--update-pause-ms MS]
// The binaries are taken from the folder soak itself is in.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "bot_games.hpp"
#include "client_feed.hpp"
#include "process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  double seconds = 180;
  int pairs = 4;
  int bot_pause_ms = 50;
  int update_pause_ms = 20;
};

bool parse(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "-h" || name == "--help" || i + 1 >= argc) return false;
    const double value = std::atof(argv[++i]);
    if (name == "--minutes") s.seconds = value * 60;
    else if (name == "--seconds") s.seconds = value;
    else if (name == "--pairs") s.pairs = static_cast<int>(value);
    else if (name == "--bot-pause-ms") s.bot_pause_ms = static_cast<int>(value);
    else if (name == "--update-pause-ms") s.update_pause_ms = static_cast<int>(value);
    else return false;
  }
  return s.seconds > 0 && s.pairs >= 0;
}

struct Memory {
  long client = -1, server = -1;
};

Memory memory(const soak::ClientFeed& feed, const soak::BotGames& games) {
  return {feed.rss_kib(), bench::status_kib(games.server_pid(), "VmRSS:")};
}

void progress(double elapsed, const soak::ClientFeed& feed, const soak::BotGames& games) {
  const Memory m = memory(feed, games);
  std::printf("INFO %6.0f s: %ld games, %ld bot failures, %ld updates, %ld client errors, "
              "client2 %ld KiB, vesk-server %ld KiB\n",
              elapsed, games.bots_finished() / 2, games.bots_failed(), feed.updates(), feed.errors(), m.client,
              m.server);
  std::fflush(stdout);
}

void print_memory(const char* name, long start, long end) {
  std::printf("memory %-11s start %ld KiB, end %ld KiB, drift %+ld KiB\n", name, start, end, end - start);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (!parse(argc, argv, s)) {
    std::fprintf(stderr, "usage: %s [--minutes M | --seconds S] [--pairs N] [--bot-pause-ms MS] "
                         "[--update-pause-ms MS]\n", argv[0]);
    return 2;
  }
  const auto bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  char dir[] = "/tmp/vesk-soak-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;

  soak::ClientFeed feed((bin / "client2").string());
  if (std::string error = feed.start(); !error.empty()) {
    std::fprintf(stderr, "soak: %s\n", error.c_str());
    return 1;
  }
  soak::BotGames games({(bin / "vesk-server").string(), (bin / "vesk-bot").string(), dir, s.pairs, s.bot_pause_ms});
  if (std::string error = games.start(); !error.empty()) {
    std::fprintf(stderr, "soak: %s\n", error.c_str());
    return 1;
  }

  // The start figures are taken once both sides have warmed up, so that drift is growth
  // while running, not the cost of starting.
  const auto t0 = Clock::now();
  const auto warm = std::chrono::duration<double>(std::min(10.0, s.seconds / 10));
  const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));
  auto next_report = t0 + std::chrono::seconds(30);
  Memory start;
  bool started = false;
  while (Clock::now() < end && !games.server_exited()) {
    feed.round(s.update_pause_ms);
    if (!started && Clock::now() - t0 >= warm) {
      start = memory(feed, games);
      started = true;
    }
    if (Clock::now() >= next_report) {
      progress(std::chrono::duration<double>(Clock::now() - t0).count(), feed, games);
      next_report += std::chrono::seconds(30);
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  const Memory last = memory(feed, games);
  const bool server_died = games.server_exited();
  games.stop();
  if (!started) start = last;

  std::printf("soak %.1f minutes, %d bot pairs\n", elapsed / 60, s.pairs);
  std::printf("games %ld, bots finished %ld, bot failures %ld\n", games.bots_finished() / 2, games.bots_finished(),
              games.bots_failed());
  for (const auto& f : games.failures()) std::printf("  bot failure: %s\n", f.c_str());
  std::printf("client updates shown %ld, client errors %ld, restarts %ld\n", feed.updates(), feed.errors(),
              feed.restarts());
  for (const auto& e : feed.first_errors()) std::printf("  client error: %s\n", e.c_str());
  std::printf("server %s, %ld lines on its standard error\n",
              server_died ? ("exited early (" + games.server_status() + ")").c_str() : "ran to the end",
              games.server_error_lines());
  print_memory("client2", start.client, last.client);
  print_memory("vesk-server", start.server, last.server);
  std::filesystem::remove_all(dir);
  const bool clean = games.bots_failed() == 0 && feed.errors() == 0 && !server_died;
  return clean ? 0 : 1;
}
