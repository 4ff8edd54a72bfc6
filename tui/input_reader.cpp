/*
 * Runs a thread that sleeps in poll on the terminal and on an eventfd that stop() writes to. Bytes
 * read go through the decoder, whose deadline sets the poll timeout, and the resulting events
 * reach deliver_ in one batch per wakeup.
 */
#include "input_reader.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace tui {

using Clock = InputDecoder::Clock;

InputReader::InputReader(std::chrono::milliseconds escape_timeout) : decoder_(escape_timeout) {}

InputReader::~InputReader() {
  stop();
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

bool InputReader::start(int fd, Deliver deliver) {
  if (stop_fd_ < 0) stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A thread that ended by itself stays joinable, so stop() must run before another start.
  if (stop_fd_ < 0 || thread_.joinable()) return false;
  fd_ = fd;
  deliver_ = std::move(deliver);
  thread_ = std::thread([this] { run(); });
  return true;
}

// Must not be called from deliver_, as the thread would then join itself.
void InputReader::stop() {
  if (!thread_.joinable()) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  // Reading resets the eventfd to zero; otherwise the next start would end at once.
  std::uint64_t count = 0;
  n = ::read(stop_fd_, &count, sizeof count);
}

int InputReader::poll_timeout() const {
  const auto due = decoder_.deadline();
  if (!due) return -1;
  // Rounded up: 0.4 ms left waits 1 ms, where 0 would spin until the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

void InputReader::run() {
  std::vector<Event> events;
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const int r = ::poll(fds, 2, poll_timeout());
    if (r < 0 && errno != EINTR) {
      events.clear();
      deliver_(events, true);
      return;
    }
    if (r > 0 && (fds[1].revents & POLLIN) != 0) return;
    events.clear();
    bool gone = false;
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) gone = !read_all(events);
    // Ticking after the read lets bytes that just arrived complete a waiting sequence first.
    auto ticked = decoder_.tick(Clock::now());
    events.insert(events.end(), ticked.begin(), ticked.end());
    if (!events.empty() || gone) deliver_(events, gone);
    if (gone) return;
  }
}

// Decodes everything there is to read; false once the terminal has hung up.
bool InputReader::read_all(std::vector<Event>& events) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      auto decoded = decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), Clock::now());
      events.insert(events.end(), decoded.begin(), decoded.end());
      // A short read means the input is drained for now, which saves a further call.
      if (static_cast<std::size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of file or EIO
  }
}

}  // namespace tui
