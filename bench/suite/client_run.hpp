// One real client2 on a pseudo-terminal, talking to a scripted WebSocket server on loopback
// that this process plays itself. Everything runs on the caller's thread: pump() moves bytes
// both ways (the server's queued frames out, the client's frames in, the screen's bytes into
// a VtScreen) so neither side ever blocks the other, however much is queued.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vt_screen.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

struct ClientSetup {
  std::string binary;  // path of client2
  int width = 120;
  int height = 40;
  // A program the client runs under (valgrind, strace) and its arguments, put before it.
  std::vector<std::string> wrapper{};
};

class ClientRun {
 public:
  explicit ClientRun(ClientSetup setup);
  ~ClientRun();
  ClientRun(const ClientRun&) = delete;
  ClientRun& operator=(const ClientRun&) = delete;

  // Listens on a free loopback port, then starts the client against it. Empty on success.
  std::string start();
  Clock::time_point started_at() const { return started_; }
  pid_t pid() const { return pid_; }
  // Ends the client as the terminal's hang-up would, with SIGTERM (to the program a wrapper
  // runs, not the wrapper), and pumps until the process has gone, so that a wrapper writes
  // what it counted. False when it had not gone by the guard.
  bool stop(Clock::duration guard);
  bool connected() const { return upgraded_; }
  bool alive() const { return master_ >= 0; }
  // False once the client has hung up (or was never let in).
  bool socket_open() const { return sock_ >= 0; }

  // Queues one unmasked text frame for the client.
  void send_text(std::string_view payload);
  std::size_t queued() const { return out_.size() - out_at_; }
  // Keys as the terminal would send them.
  void type(std::string_view keys);

  // One round of I/O, waiting up to timeout_ms for something to happen.
  void pump(int timeout_ms);
  // Pumps until done() holds or the guard runs out; done()'s last answer.
  bool pump_until(const std::function<bool()>& done, Clock::duration guard);
  void pump_for(Clock::duration d);

  // Each text message the client sends, unmasked.
  std::function<void(const std::string&)> on_message;

  const VtScreen& screen() const { return screen_; }
  VtScreen& screen() { return screen_; }
  std::uint64_t screen_bytes() const { return screen_bytes_; }

  // Resident set and its peak, in KiB, from /proc; -1 when unreadable.
  long rss_kib() const { return status_kib("VmRSS:"); }
  long rss_anon_kib() const { return status_kib("RssAnon:"); }
  long rss_file_kib() const { return status_kib("RssFile:"); }
  long peak_rss_kib() const { return status_kib("VmHWM:"); }
  // User plus system CPU time of the whole process so far.
  std::int64_t cpu_ns() const;
  // The same from /proc/PID/stat, in the kernel's clock ticks converted to ns.
  std::int64_t proc_cpu_ns() const;
  // Per thread: id, CPU time on record (ns), voluntary context switches so far and name.
  struct TaskStat {
    long tid;
    std::int64_t cpu_ns;
    long switches;
    std::string name;
  };
  std::vector<TaskStat> task_stats() const;

 private:
  long status_kib(const char* key) const;
  void accept_client();
  void read_socket();
  void read_pty();
  void write_socket();
  void take_frames();
  void close_socket();

  ClientSetup setup_;
  int listen_ = -1, sock_ = -1, master_ = -1, port_ = 0;
  pid_t pid_ = -1;
  Clock::time_point started_;
  bool upgraded_ = false;
  std::string in_, out_, message_;
  std::size_t out_at_ = 0;
  VtScreen screen_;
  std::uint64_t screen_bytes_ = 0;
};

}  // namespace bench
