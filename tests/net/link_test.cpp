// The layer under the WebSocket stream on its own: a write made while the stream is closing
// gives up after the close wait, one made while it is open waits as long as it takes.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <gtest/gtest.h>

#include "net/link.hpp"
#include "support/hold.hpp"
#include "support/ws_peer.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

using peer::Hold;

TEST(Link, AWriteWhileClosingGivesUpAfterTheCloseWaitAndOneWhileOpenDoesNot) {
  struct Case {
    const char* name;
    bool closing;
    bool gives_up;
  };
  const Case cases[] = {
      {"closing", true, true},
      {"open", false, false},
  };
  constexpr auto kCloseWait = 100ms;
  for (const auto& c : cases) {
    Hold hold;
    peer::RawServer server([&](int) { hold.wait(); });  // reads nothing
    asio::io_context ioc;
    net::Link link(ioc);
    boost::system::error_code ec;
    link.next_layer().socket().connect({asio::ip::make_address("127.0.0.1"), server.port()}, ec);
    ASSERT_FALSE(ec) << ec.message();
    const bool closing = c.closing;
    link.bound_closing_writes([](const void* flag) { return *static_cast<const bool*>(flag); }, &closing,
                              kCloseWait);
    // Far more than the socket buffers on both sides hold.
    const std::string big(64u << 20, 'x');
    bool done = false;
    boost::system::error_code result;
    asio::async_write(link, asio::buffer(big), [&](const boost::system::error_code& e, std::size_t) {
      done = true;
      result = e;
    });
    // A bounded write ends, and run_for with it, long before the guard; an unbounded one
    // cannot end at all, so ten close waits show it.
    ioc.run_for(c.gives_up ? std::chrono::milliseconds(10s) : 10 * kCloseWait);
    EXPECT_EQ(done, c.gives_up) << c.name;
    if (c.gives_up) {
      EXPECT_EQ(result, boost::beast::error::timeout) << c.name;
    }
    hold.release();
  }
}

// Reads through the bytes read ahead: whatever the reader asks for at a time, from a byte to
// more than the buffer holds, it gets the stream in order, whole, and then the end.
TEST(Link, ReadsAheadWithoutLosingOrReorderingABytePastTheBufferAndThenEnds) {
  std::string sent;
  for (int i = 0; sent.size() < (200u << 10); ++i) sent += std::to_string(i) + ",";
  peer::RawServer server([&](int fd) {
    // In uneven pieces, with pauses, so that reads find the buffer full, part full, empty.
    std::size_t at = 0;
    for (std::size_t piece = 1; at < sent.size(); piece = piece * 3 % 40000 + 1) {
      const std::size_t n = std::min(piece, sent.size() - at);
      ASSERT_EQ(::send(fd, sent.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
      at += n;
      if (piece % 7 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  asio::io_context ioc;
  net::Link link(ioc);
  boost::system::error_code ec;
  link.next_layer().socket().connect({asio::ip::make_address("127.0.0.1"), server.port()}, ec);
  ASSERT_FALSE(ec) << ec.message();
  link.read_ahead();
  std::string got;
  std::vector<char> chunk(40000);
  boost::system::error_code end;
  std::size_t ask = 1;
  std::function<void()> next = [&] {
    link.async_read_some(asio::buffer(chunk.data(), ask), [&](const boost::system::error_code& e, std::size_t n) {
      got.append(chunk.data(), n);
      if (e) {
        end = e;
        return;
      }
      ask = ask * 7 % 39999 + 1;  // 1 byte up to more than the 16 KiB buffer
      next();
    });
  };
  next();
  ioc.run_for(20s);
  EXPECT_EQ(end, asio::error::eof);
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

}  // namespace
