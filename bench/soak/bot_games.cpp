/*
 * Runs one server child process and pairs of bot child processes against it, using a watcher
 * thread and one thread per slot. The port read from the server's standard output is handed to the
 * bots, and each slot thread starts two bots, waits for both and repeats. Atomic flags tell the
 * slots when to quit, while a mutex guards the list of failure texts.
 */
#include "bot_games.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "process.hpp"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;

std::string last_line(const std::string& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

// Turns a raw wait status into text: on Linux a bot that returns 1 has status 256, which becomes
// "exit status 1".
std::string describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace

BotGames::BotGames(BotSetup setup) : setup_(std::move(setup)) {}

BotGames::~BotGames() { stop(); }

std::string BotGames::start() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  // This process closes its own copy of out[1] right after the spawn, or the watcher would never
  // see end of file.
  server_ = bench::spawn({setup_.server, "-host", "127.0.0.1", "-port", "0", "-max-per-address", "0"}, out[1],
                         setup_.log_dir + "/server.log");
  ::close(out[1]);
  port_ = server_ > 0 ? bench::read_port(out[0]) : "";
  if (port_.empty()) {
    ::close(out[0]);
    // No watcher exists yet, so a server that gave no port is killed and reaped here.
    if (server_ > 0) ::kill(server_, SIGKILL), ::waitpid(server_, nullptr, 0);
    server_ = -1;
    return "the server did not start";
  }
  watcher_ = std::thread(&BotGames::watch_server, this, out[0]);
  for (int i = 0; i < setup_.pairs; ++i) slots_.emplace_back(&BotGames::slot, this, i);
  return {};
}

void BotGames::stop() {
  // Set before the server is signalled, so that the watcher does not count this end as an early
  // death. The slots are joined first because their last games still need the server.
  stopping_ = true;
  for (auto& t : slots_) t.join();
  slots_.clear();
  if (server_ > 0 && !server_gone_) ::kill(server_, SIGTERM);
  if (watcher_.joinable()) watcher_.join();
}

// The server's standard output is drained so that it can never block on it; its end means
// the server has gone, which is then reaped here and only here.
void BotGames::watch_server(int out_fd) {
  char buf[4096];
  while (::read(out_fd, buf, sizeof buf) > 0) {
  }
  ::close(out_fd);
  int status = 0;
  ::waitpid(server_, &status, 0);
  // Stored before server_gone_ is set, so server_status() never describes a status not yet
  // written.
  server_wait_status_ = status;
  died_early_ = !stopping_;
  server_gone_ = true;
}

void BotGames::slot(int index) {
  while (!stopping_ && !server_gone_) {
    play_one(index);
    std::this_thread::sleep_for(std::chrono::milliseconds(setup_.pause_ms));
  }
}

bool BotGames::play_one(int index) {
  const std::string logs[2] = {setup_.log_dir + "/bot-" + std::to_string(index) + "a.log",
                               setup_.log_dir + "/bot-" + std::to_string(index) + "b.log"};
  pid_t bots[2];
  // Both bots are started before either is waited for, as they play each other.
  for (int i = 0; i < 2; ++i) bots[i] = bench::spawn({setup_.bot, "-host", "127.0.0.1", "-port", port_}, -1, logs[i]);
  bool ok = true;
  for (int i = 0; i < 2; ++i) {
    const int status = bots[i] > 0 ? wait_bot(bots[i]) : -1;
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      // Counts bots, so a game that ends well adds 2.
      ++finished_;
      continue;
    }
    ok = false;
    ++failed_;
    std::lock_guard lock(mutex_);
    if (failures_.size() < 5)
      failures_.push_back(bots[i] > 0 ? describe(status) + ": " + last_line(logs[i]) : "cannot start the bot");
  }
  return ok;
}

// The bot's wait status, after killing it if its game outlives the limit.
int BotGames::wait_bot(pid_t pid) {
  const auto limit = Clock::now() + std::chrono::seconds(setup_.game_limit_s);
  int status = 0;
  for (;;) {
    // WNOHANG keeps the loop free to check the limit; a bot killed for exceeding it normally
    // reports signal 9 and so counts as failed.
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0) return -1;
    if (Clock::now() > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string BotGames::server_status() const {
  return server_gone_ ? describe(server_wait_status_) : "running";
}

std::vector<std::string> BotGames::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

long BotGames::server_error_lines() const {
  std::ifstream in(setup_.log_dir + "/server.log");
  long n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace soak
