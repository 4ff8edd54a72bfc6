#include "client2/descriptors.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace descriptors {

bool open_standard() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: the ones below are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return false;
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return true;
}

std::string shortage() {
  // Tried rather than worked out from the limit: descriptors inherited from the parent count
  // against it as well.
  std::vector<int> spare;
  bool short_of = false;
  while (!short_of && static_cast<int>(spare.size()) < kNeeded - 3) {
    const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
      short_of = true;
    else
      spare.push_back(fd);
  }
  for (int fd : spare) ::close(fd);
  if (!short_of) return {};
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const std::string limit_text =
      limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur);
  return "too few file descriptors: the client needs " + std::to_string(kNeeded - 3) +
         " beside standard input, output and error, and could open only " +
         std::to_string(spare.size()) + " (the limit on open files, ulimit -n, is " + limit_text +
         ")\n";
}

}  // namespace descriptors
