/*
 * Runs a server binary as a child process and reads what it prints. Child starts the program with
 * standard output on a pipe, and its destructor ends it with SIGTERM and reaps it. ServerProcess
 * asks for port 0 and learns the real port from the first line.
 */
#include "child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace vesk::server::testing {

Child::Child(const std::vector<std::string>& argv, const std::string& err_path) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before the fork: if the parent dies before prctl takes effect no signal comes, but
  // getppid then differs.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A test that dies without its destructors (an abort, a timeout's kill) must not leave
    // this process behind holding the runner's output open: it goes with its parent.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(pipe_fds[1], 1);
    if (!err_path.empty()) {
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (err < 0 || dup2(err, 2) < 0) _exit(127);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid > 0) pid_ = pid;
  // While the parent held this end open, read_line would never see end of file.
  close(pipe_fds[1]);
  out_ = pipe_fds[0];
}

Child::~Child() {
  stop();
  if (out_ >= 0) close(out_);
}

std::string Child::read_line() {
  std::string line;
  char c;
  while (out_ >= 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// The status is kept, so repeated calls don't wait again. A child ended by a signal gives -1, as
// does one that never started.
int Child::wait() {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  return status_;
}

void Child::stop() {
  // After reaping, the system may give the pid to another process, which must not get the signal.
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGTERM);
  wait();
}

ServerProcess::ServerProcess(const std::string& binary, std::vector<std::string> extra,
                             std::vector<std::string> launcher, const std::string& err_path)
    : child_(
          [&] {
            std::vector<std::string> argv = launcher;
            argv.insert(argv.end(), {binary, "-port", "0"});
            argv.insert(argv.end(), extra.begin(), extra.end());
            return argv;
          }(),
          err_path) {
  std::string line = child_.read_line();  // "listening on 127.0.0.1:PORT"
  auto colon = line.rfind(':');
  if (line.rfind("listening on ", 0) == 0 && colon != std::string::npos)
    port_ = std::stoi(line.substr(colon + 1));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string last_line(const std::string& text) {
  std::istringstream in(text);
  std::string last;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) last = line;
  return last;
}

}  // namespace vesk::server::testing
