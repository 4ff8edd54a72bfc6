// The connection behind WsClient. It has no thread of its own: the threads that call it run
// its I/O, one at a time (see connection.cpp for why nothing on the stream can race).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/link.hpp"
#include "net/ws_client.hpp"

namespace net {

class Connection final : public WsClient {
 public:
  // No permessage-deflate: the stream is compiled without it, so it is never offered.
  using Socket = boost::beast::websocket::stream<Link, false>;

  Connection(std::size_t read_message_max, std::chrono::milliseconds close_wait);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Socket& socket() { return ws_; }

  // Runs the dial's steps on the calling thread, before any read or write.
  Error run_dial(boost::asio::awaitable<Error> steps);
  // Makes the connection ready for read and write; once only, after a successful dial.
  void start();

  Error write_text(std::string_view payload) override;
  std::optional<Error> write_text_if_free(std::string_view payload) override;
  Error read(std::string& message) override;
  Error read_until(std::string& message, std::chrono::steady_clock::time_point deadline,
                   bool& timed_out) override;
  void close() override;

 private:
  using Lock = std::unique_lock<std::mutex>;
  using TimePoint = std::chrono::steady_clock::time_point;
  using StringBuffer = boost::asio::dynamic_string_buffer<char, std::char_traits<char>,
                                                          std::allocator<char>>;

  // The reader alone may wait beside the socket with the role given up.
  enum class Caller { reader, other };

  template <class Initiate>
  void perform(Lock& lock, Initiate initiate, const bool& done, Caller caller,
               const TimePoint* deadline = nullptr);
  template <class Start>
  void run_direct(Start&& start);
  void run_pending(Lock& lock, const bool& done, Caller caller, const TimePoint* deadline);
  void run_until(Lock& lock, const bool& done, Caller caller, const TimePoint* deadline);
  bool nothing_queued() const;
  bool drain(Lock& lock, const bool* until = nullptr);
  bool park(Lock& lock, const bool& done, const TimePoint* deadline, bool& readable);
  Error read_message(std::string& message, const TimePoint* deadline, bool& timed_out);
  Error write_message(Lock& lock, std::string_view payload);
  void await_role(Lock& lock);
  void give_up(Lock& lock);
  void wake_reader();
  std::string read_error_text(const boost::system::error_code& ec) const;
  Error write_refusal() const;

  boost::asio::io_context ioc_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  Socket ws_;
  std::chrono::milliseconds close_wait_;

  // Touched only inside handlers, by whichever thread runs them.
  bool close_seen_ = false;

  std::mutex mutex_;
  std::condition_variable turn_;
  // Some caller is running handlers. Written under mutex_ only; atomic so that a woken
  // reader can watch a writer's short hold end without taking the mutex.
  std::atomic<bool> running_{false};
  bool parked_ = false;   // the reader waits beside the socket, not running handlers
  int wake_fd_ = -1;      // an eventfd that ends the reader's wait beside the socket
  bool closed_ = false;   // close() was called
  bool writing_ = false;  // a write is under way; the next writer waits for its end
  // The read under way, which may outlive a read_until() that timed out; the message is
  // moved out to the caller once whole.
  bool reading_ = false;
  bool read_done_ = false;
  std::string incoming_;
  std::optional<StringBuffer> incoming_buffer_;
  Error read_failure_;
  Error write_failure_;
};

}  // namespace net
