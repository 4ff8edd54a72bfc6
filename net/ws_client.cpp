#include "net/ws_client.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "net/connection.hpp"

// Each call runs the private io_context on the calling thread until its own operation is done
// (or the read's deadline passes); whatever else is ready meanwhile runs too, so a read left
// under way by read_until() goes on, and its pings are answered, during a later write.
namespace net {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The outcome of an operation started on the io_context, filled in by the operation.
template <class T>
struct Outcome {
  bool done = false;
  T value{};
};

asio::awaitable<void> read_into(Connection& conn, std::shared_ptr<Outcome<Error>> outcome,
                                std::shared_ptr<std::string> message) {
  outcome->value = co_await conn.read(*message);
  outcome->done = true;
}

asio::awaitable<void> write_into(Connection& conn, std::string payload,
                                 std::shared_ptr<Outcome<Error>> outcome) {
  outcome->value = co_await conn.write_text(std::move(payload));
  outcome->done = true;
}

class BlockingClient final : public WsClient {
 public:
  BlockingClient(std::unique_ptr<asio::io_context> ioc, std::unique_ptr<Connection> conn)
      : ioc_(std::move(ioc)), conn_(std::move(conn)) {}
  ~BlockingClient() override {
    conn_->close();
    // What close() completed runs now, while the connection's caller still exists.
    ioc_->restart();
    ioc_->poll();
  }

  Error write_text(std::string_view payload) override {
    auto outcome = std::make_shared<Outcome<Error>>();
    asio::co_spawn(*ioc_, write_into(*conn_, std::string(payload), outcome), asio::detached);
    run(outcome->done, nullptr);
    return outcome->value;
  }

  Error read(std::string& message) override {
    bool timed_out = false;
    return read_message(message, nullptr, timed_out);
  }

  Error read_until(std::string& message, Clock::time_point deadline, bool& timed_out) override {
    return read_message(message, &deadline, timed_out);
  }

  void close() override {
    conn_->close();
    ioc_->restart();
    ioc_->poll();
  }

 private:
  Error read_message(std::string& message, const Clock::time_point* deadline, bool& timed_out) {
    timed_out = false;
    if (!reading_) {
      reading_ = std::make_shared<Outcome<Error>>();
      incoming_ = std::make_shared<std::string>();
      asio::co_spawn(*ioc_, read_into(*conn_, reading_, incoming_), asio::detached);
    }
    run(reading_->done, deadline);
    if (!reading_->done) {
      timed_out = true;
      return {};
    }
    Error result = std::move(reading_->value);
    message = std::move(*incoming_);
    reading_.reset();
    incoming_.reset();
    return result;
  }

  // Runs handlers until `done`, or until the deadline has passed.
  void run(const bool& done, const Clock::time_point* deadline) {
    ioc_->restart();
    while (!done) {
      const std::size_t ran = deadline ? ioc_->run_one_until(*deadline) : ioc_->run_one();
      if (ran == 0 && (ioc_->stopped() || (deadline && Clock::now() >= *deadline))) return;
    }
  }

  std::unique_ptr<asio::io_context> ioc_;
  std::unique_ptr<Connection> conn_;
  // The read under way, which may outlive a read_until() whose deadline passed.
  std::shared_ptr<Outcome<Error>> reading_;
  std::shared_ptr<std::string> incoming_;
};

}  // namespace

std::unique_ptr<WsClient> WsClient::dial(const std::string& host, std::int64_t port,
                                         const DialConfig& config, Error& err) {
  auto ioc = std::make_unique<asio::io_context>();
  Outcome<DialResult> outcome;
  asio::co_spawn(*ioc, net::dial(ioc->get_executor(), host, port, config),
                 [&outcome](std::exception_ptr failure, DialResult result) {
                   outcome.value = std::move(result);
                   if (failure) outcome.value = {nullptr, {"dial failed"}};
                   outcome.done = true;
                 });
  while (!outcome.done && ioc->run_one() != 0) {
  }
  err = std::move(outcome.value.err);
  if (!outcome.value.conn) return nullptr;
  return std::make_unique<BlockingClient>(std::move(ioc), std::move(outcome.value.conn));
}

}  // namespace net
