// The two writers: everything to a blocking descriptor, and a bounded wait on one that does
// not block and stops taking bytes.
#include "tui/fd_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int fds[2] = {-1, -1};
};

std::string drain(int fd, std::size_t n) {
  std::string got;
  char buf[65536];
  while (got.size() < n) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// More than a pipe holds at once: write_all goes on as the reader takes it.
TEST(FdWrite, WriteAllWritesEverythingAsTheReaderTakesIt) {
  Pipe p;
  const std::string big(1 << 20, 'x');
  std::string got;
  std::thread reader([&] { got = drain(p.fds[0], big.size()); });
  EXPECT_TRUE(tui::write_all(p.fds[1], big));
  reader.join();
  EXPECT_EQ(got, big);
}

// A descriptor that cannot be written (the pipe's reading end): the writer says so at once.
TEST(FdWrite, WriteAllGivesUpOnADescriptorThatFails) {
  Pipe p;
  EXPECT_FALSE(tui::write_all(p.fds[0], "lost\n"));
}

// A terminal that takes nothing: the bounded writer gives up after its stall, with what fit.
TEST(FdWrite, WriteBoundedGivesUpWhenNothingIsTaken) {
  Pipe p;
  ASSERT_EQ(fcntl(p.fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string big(1 << 20, 'y');  // more than the pipe holds
  EXPECT_FALSE(tui::write_bounded(p.fds[1], big, 10));
  // With a reader, the same bytes go out whole.
  Pipe q;
  ASSERT_EQ(fcntl(q.fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string got;
  std::thread reader([&] { got = drain(q.fds[0], big.size()); });
  EXPECT_TRUE(tui::write_bounded(q.fds[1], big, 1000));
  reader.join();
  EXPECT_EQ(got, big);
}

}  // namespace
