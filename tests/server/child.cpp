#include "child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace vesk::server::testing {

Child::Child(const std::vector<std::string>& argv, const std::string& err_path) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (!err_path.empty())
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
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
