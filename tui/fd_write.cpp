/*
 * Both functions loop over write(), dropping from the front of bytes what each call took, so a
 * short write carries on with the rest.
 */
#include "tui/fd_write.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tui {

bool write_all(int fd, std::string_view bytes) {
  const std::size_t size = bytes.size();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Bytes sent before an error still count as success, and so does empty input.
  return bytes.size() < size || size == 0;
}

bool write_bounded(int fd, std::string_view bytes, int stall_ms) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, stall_ms);
      // A poll result of 0 means stall_ms ran out; part of bytes may already be written.
      if (r > 0 || (r < 0 && errno == EINTR)) continue;
    }
    return false;
  }
  return true;
}

}  // namespace tui
