// Child processes for the tests that drive the real binaries: ended by their own PID only,
// and by the system when the test process dies first.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vesk::server::testing {

class Child {
 public:
  // Starts argv[0] with the arguments; standard output into a pipe the test reads, standard
  // error into err_path (or inherited when empty).
  Child(const std::vector<std::string>& argv, const std::string& err_path = "");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output without its line feed; empty at end of output.
  std::string read_line();
  // Waits for the exit and returns the exit status, or -1 when killed by a signal.
  int wait();
  void stop();  // SIGTERM, then waits

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// A vesk-server on a port of the system's choosing; port() is 0 when it failed to start.
// launcher, when given, runs first and is handed the server's command line (a shell that sets
// a limit and then execs it, say); err_path as for Child.
class ServerProcess {
 public:
  explicit ServerProcess(const std::string& binary, std::vector<std::string> extra = {},
                         std::vector<std::string> launcher = {}, const std::string& err_path = "");
  int port() const { return port_; }
  pid_t pid() const { return child_.pid(); }
  int wait() { return child_.wait(); }

 private:
  Child child_;
  int port_ = 0;
};

std::string read_file(const std::string& path);
// The last non-empty line of a text.
std::string last_line(const std::string& text);

}  // namespace vesk::server::testing
