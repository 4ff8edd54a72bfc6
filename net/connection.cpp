#include "net/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "net/close_text.hpp"

namespace net {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

// Messages read ahead of the reader. A reader that stops reading stops the reading, so a
// server cannot fill memory with messages nobody takes.
constexpr std::size_t kInboxMax = 4;
constexpr std::size_t kFrameMax = 4096;
const char* const kClosedText = "connection closed by this client";

}  // namespace

Connection::Connection(std::size_t read_message_max, std::chrono::milliseconds close_wait)
    : ws_(ioc_) {
  ws_.auto_fragment(true);
  ws_.write_buffer_bytes(kFrameMax);
  ws_.read_message_max(read_message_max);
  ws_.control_callback([this, close_wait](websocket::frame_type kind, boost::beast::string_view) {
    if (kind != websocket::frame_type::close) return;
    close_seen_ = true;
    // The library answers the close and then waits for the server to drop the connection,
    // with no limit of its own: a server that never does must not hold the reader for ever.
    close_timer_.expires_after(close_wait);
    close_timer_.async_wait([this](const error_code& ec) {
      if (!ec) boost::beast::get_lowest_layer(ws_).socket().close();
    });
  });
}

Connection::~Connection() {
  close();
  work_.reset();
  if (io_.joinable()) io_.join();
}

Error Connection::run_dial(asio::awaitable<Error> steps) {
  Error result{"dial did not finish"};
  asio::co_spawn(ioc_, std::move(steps), [&result](std::exception_ptr failure, Error err) {
    result = failure ? Error{"dial failed"} : std::move(err);
  });
  ioc_.run();
  ioc_.restart();
  return result;
}

void Connection::start() {
  reading_ = true;
  work_.emplace(ioc_.get_executor());
  io_ = std::thread([this] { ioc_.run(); });
  asio::post(ioc_, [this] { start_read(); });
}

void Connection::start_read() {
  ws_.async_read(rx_, [this](const error_code& ec, std::size_t) { on_read(ec); });
}

void Connection::on_read(const error_code& ec) {
  if (ec) {
    close_timer_.cancel();
    const std::string text = read_error_text(ec);
    std::lock_guard lock(mutex_);
    read_failure_.text = text;
    reading_ = false;
    changed_.notify_all();
    return;
  }
  std::string message = boost::beast::buffers_to_string(rx_.data());
  rx_.consume(rx_.size());
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    inbox_.push_back(std::move(message));
    more = inbox_.size() < kInboxMax;
    reading_ = more;
    changed_.notify_all();
  }
  if (more) start_read();
}

std::string Connection::read_error_text(const error_code& ec) const {
  if (close_seen_ || ec == websocket::error::closed) {
    const auto& reason = ws_.reason();
    const auto code = reason.code == websocket::close_code::none ? 1005 : reason.code;
    return close_text(static_cast<std::uint16_t>(code), std::string_view(reason.reason.data(), reason.reason.size()));
  }
  if (closed_) return kClosedText;
  if (ec == asio::error::eof) return abnormal_closure_text();
  return ec.message();
}

Error Connection::read(std::string& message) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !inbox_.empty() || read_failure_; });
  if (inbox_.empty()) return read_failure_;
  message = std::move(inbox_.front());
  inbox_.pop_front();
  if (!reading_ && !read_failure_) {
    reading_ = true;
    asio::post(ioc_, [this] { start_read(); });
  }
  return {};
}

Error Connection::write_text(std::string_view payload) {
  auto job = std::make_shared<WriteJob>();
  job->payload = std::string(payload);
  asio::post(ioc_, [this, job] {
    writes_.push_back(job);
    if (!writing_) write_next();
  });
  std::unique_lock lock(mutex_);
  written_.wait(lock, [&job] { return job->done; });
  return job->result;
}

// Once the connection is known to be gone, writes fail with the reason it went, not with the
// library's "operation canceled".
Error Connection::write_refusal() {
  if (closed_) return {kClosedText};
  if (write_failure_) return write_failure_;
  std::lock_guard lock(mutex_);
  return read_failure_;
}

void Connection::write_next() {
  while (!writes_.empty()) {
    if (auto refusal = write_refusal()) {
      finish_write(std::move(refusal));
      continue;
    }
    writing_ = true;
    ws_.text(true);
    const auto& payload = writes_.front()->payload;
    ws_.async_write(asio::buffer(payload), [this](const error_code& ec, std::size_t) {
      if (ec) {
        auto refusal = write_refusal();
        write_failure_.text = refusal ? refusal.text : ec.message();
      }
      finish_write(ec ? write_failure_ : Error{});
      writing_ = false;
      write_next();
    });
    return;
  }
}

void Connection::finish_write(Error result) {
  auto job = std::move(writes_.front());
  writes_.pop_front();
  std::lock_guard lock(mutex_);
  job->result = std::move(result);
  job->done = true;
  written_.notify_all();
}

void Connection::close() {
  if (closed_.exchange(true)) return;
  asio::post(ioc_, [this] {
    auto& socket = boost::beast::get_lowest_layer(ws_).socket();
    error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  });
}

}  // namespace net
