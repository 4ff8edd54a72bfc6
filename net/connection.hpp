// The connection behind WsClient. Its I/O thread owns the WebSocket stream and runs only
// asynchronous operations on it: Beast's stream is not safe for a blocking read on one thread
// and a blocking write on another (the read answers pings and closes by writing), and its
// blocking calls ignore the TCP stream's deadline.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/ws_client.hpp"

namespace net {

class Connection final : public WsClient {
 public:
  // No permessage-deflate: the stream is compiled without it, so it is never offered.
  using Socket = boost::beast::websocket::stream<boost::beast::tcp_stream, false>;

  Connection(std::size_t read_message_max, std::chrono::milliseconds close_wait);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Socket& socket() { return ws_; }

  // Runs the dial's steps on the calling thread, before the I/O thread exists.
  Error run_dial(boost::asio::awaitable<Error> steps);
  // Starts the I/O thread and the read loop; once only, after a successful dial.
  void start();

  Error write_text(std::string_view payload) override;
  Error read(std::string& message) override;
  void close() override;

 private:
  struct WriteJob {
    std::string payload;
    Error result;
    bool done = false;
  };

  // I/O thread only.
  void start_read();
  void on_read(const boost::system::error_code& ec);
  std::string read_error_text(const boost::system::error_code& ec) const;
  Error write_refusal();
  void write_next();
  void finish_write(Error result);

  boost::asio::io_context ioc_;
  Socket ws_;
  // Bounds the wait for the server to drop the connection once a close has been answered.
  boost::asio::steady_timer close_timer_{ioc_};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread io_;
  std::atomic<bool> closed_{false};

  // I/O thread only.
  boost::beast::flat_buffer rx_;
  bool close_seen_ = false;
  bool writing_ = false;
  Error write_failure_;
  std::deque<std::shared_ptr<WriteJob>> writes_;

  // Shared with the callers, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable written_;  // writers wait here, so a finished write wakes no reader
  std::deque<std::string> inbox_;
  bool reading_ = false;
  Error read_failure_;
};

}  // namespace net
