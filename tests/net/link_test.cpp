// The layer under the WebSocket stream on its own: a write made while the stream is closing
// gives up after the close wait, one made while it is open waits as long as it takes.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <gtest/gtest.h>

#include "net/link.hpp"
#include "support/ws_peer.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

class Hold {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [this] { return released_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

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

}  // namespace
