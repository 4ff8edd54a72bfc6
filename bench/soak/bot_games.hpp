// A vesk-server on a free loopback port with bot pairs playing whole games against it, one
// pair after another in each of several slots, until stop().
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace soak {

struct BotSetup {
  std::string server;  // paths of vesk-server and vesk-bot
  std::string bot;
  std::string log_dir;  // where the server's and the bots' standard error go
  int pairs = 4;        // slots playing at once
  int pause_ms = 50;    // between two games of a slot
  int game_limit_s = 60;  // a bot still running then is killed and counted as failed
};

class BotGames {
 public:
  explicit BotGames(BotSetup setup);
  ~BotGames();
  BotGames(const BotGames&) = delete;
  BotGames& operator=(const BotGames&) = delete;

  // Starts the server and the slots. Empty on success.
  std::string start();
  // Ends the slots once their games are over, then the server.
  void stop();

  pid_t server_pid() const { return server_; }
  long bots_finished() const { return finished_; }
  long bots_failed() const { return failed_; }
  // Set when the server ended before stop() asked it to.
  bool server_exited() const { return died_early_; }
  std::string server_status() const;
  // The last line of standard error of the first few bots that failed.
  std::vector<std::string> failures() const;
  long server_error_lines() const;

 private:
  void slot(int index);
  bool play_one(int index);
  int wait_bot(pid_t pid);
  void watch_server(int out_fd);

  BotSetup setup_;
  pid_t server_ = -1;
  std::string port_;
  std::atomic<bool> stopping_{false}, server_gone_{false}, died_early_{false};
  std::atomic<long> finished_{0}, failed_{0};
  std::atomic<int> server_wait_status_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> failures_;
  std::thread watcher_;
  std::vector<std::thread> slots_;
};

}  // namespace soak
