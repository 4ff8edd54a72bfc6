/*
 * Starts child processes with redirected output and reads back what a harness needs from them: the
 * port a server announces and memory figures from /proc. The caller owns the returned pid and must
 * reap it.
 */
#include "process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace bench {

pid_t spawn(const std::vector<std::string>& args, int out_fd, const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    // The copy on descriptor 1 stays open across exec even when out_fd itself is close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  const char* err = err_path.empty() ? "/dev/null" : err_path.c_str();
  posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which outlive the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // PATH is not searched, so the first argument must be a path to the program.
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

std::string read_port(int fd) {
  // Reading one byte at a time leaves whatever follows the newline in the pipe.
  std::string text;
  char c;
  while (text.find('\n') == std::string::npos && ::read(fd, &c, 1) == 1) text += c;
  const auto colon = text.rfind(':');
  if (text.rfind("listening on ", 0) != 0 || colon == std::string::npos) return {};
  return text.substr(colon + 1, text.find('\n') - colon - 1);
}

long status_kib(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The key includes its colon; atol then skips the blanks and stops before "kB".
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  return -1;
}

}  // namespace bench
