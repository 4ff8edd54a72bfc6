#include "server/ws_server.hpp"

#include <algorithm>
#include <deque>
#include <iostream>
#include <map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "server/lobby.hpp"
#include "server/refusal_log.hpp"

namespace vesk::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kHeaderLimit = 8 * 1024;

// Ends of a connection that need no log line.
bool benign(const error_code& ec) {
  return ec == asio::error::operation_aborted || ec == websocket::error::closed ||
         ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == beast::error::timeout;
}

class Session;

// Routes the lobby's results to the connections of their recipients, and gives up the seats
// reserved too long.
struct Hub : std::enable_shared_from_this<Hub> {
  Hub(asio::io_context& io, const ServerConfig& c)
      : config(c), lobby(c.seed, c.reserve_timeout), release_timer(io) {}
  void deliver(const Outbox& out);
  void log(const std::string& line) const;
  // Arms the timer for the next reservation to fall due; call after the lobby changed.
  void watch_reservations();

  ServerConfig config;
  Lobby lobby;
  std::map<Uuid, std::weak_ptr<Session>> players;
  asio::steady_timer release_timer;
  // Every seat is held for the same time, so an armed timer is always for the oldest one.
  bool release_armed = false;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Hub> hub)
      : ws_(std::move(socket)),
        hub_(std::move(hub)),
        // Room for one whole message, so an oversized one fails as "too big" and is told so.
        buffer_(hub_->config.read_message_max + kHeaderLimit) {}

  void start() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(0);
    beast::get_lowest_layer(ws_).expires_after(hub_->config.handshake_timeout);
    http::async_read(ws_.next_layer(), buffer_, *parser_,
                     beast::bind_front_handler(&Session::on_request, shared_from_this()));
  }

  void send(std::shared_ptr<const std::string> text);

 private:
  void on_request(error_code ec, std::size_t);
  void refuse(http::status status);
  void on_accept(error_code ec);
  void read();
  void on_read(error_code ec, std::size_t);
  void handle(std::string_view text);
  void reject(std::string_view text, const std::string& why);
  void reply_error();
  void write();
  void on_write(error_code ec, std::size_t);
  void fail(error_code ec, const char* step);
  void cut_off();

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Hub> hub_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool open_ = false;
  bool closed_ = false;
  Uuid player_;  // the one player this connection speaks for, nil until its first command
};

void Hub::log(const std::string& line) const {
  if (config.log) return config.log(line);
  std::cerr << line + "\n" << std::flush;  // one write a line, so followers never see half
}

void Hub::watch_reservations() {
  auto due = lobby.next_release();
  if (release_armed || !due) return;
  release_armed = true;
  release_timer.expires_at(*due);
  release_timer.async_wait([weak = weak_from_this()](error_code ec) {
    auto self = weak.lock();
    if (!self) return;
    self->release_armed = false;
    if (ec) return;
    self->deliver(self->lobby.release_due());
    self->watch_reservations();
  });
}

void Hub::deliver(const Outbox& out) {
  for (const auto& o : out) {
    auto it = players.find(o.to);
    if (it == players.end()) continue;
    if (auto session = it->second.lock()) session->send(std::make_shared<std::string>(to_json(o.message)));
  }
}

void Session::on_request(error_code ec, std::size_t) {
  if (ec) return fail(ec, "read request");
  auto& request = parser_->get();
  if (request.target() != "/ws") return refuse(http::status::not_found);
  if (!websocket::is_upgrade(request)) return refuse(http::status::bad_request);
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeouts;
  timeouts.handshake_timeout = hub_->config.handshake_timeout;
  timeouts.idle_timeout = hub_->config.idle_timeout;
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
  ws_.read_message_max(hub_->config.read_message_max);
  ws_.auto_fragment(false);
  ws_.text(true);
  ws_.async_accept(request, beast::bind_front_handler(&Session::on_accept, shared_from_this()));
}

void Session::refuse(http::status status) {
  auto response = std::make_shared<http::response<http::string_body>>(status, parser_->get().version());
  response->set(http::field::connection, "close");
  response->prepare_payload();
  http::async_write(ws_.next_layer(), *response,
                    [self = shared_from_this(), response](error_code, std::size_t) {
                      self->cut_off();
                    });
}

void Session::on_accept(error_code ec) {
  if (ec) return fail(ec, "accept");
  parser_.reset();
  open_ = true;
  read();
}

void Session::read() {
  ws_.async_read(buffer_, beast::bind_front_handler(&Session::on_read, shared_from_this()));
}

void Session::on_read(error_code ec, std::size_t) {
  if (ec) return fail(ec, "read");
  std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  handle(text);
  if (!closed_) read();
}

void Session::handle(std::string_view text) {
  auto command = read_session_command(text);
  if (!command) return reject(text, "unreadable message: " + command.error());
  const Uuid& id = command->ID;
  if (id.is_nil()) return reject(text, "no player id");
  if (player_.is_nil()) {
    auto& slot = hub_->players[id];
    if (!slot.expired()) return reject(text, "player id in use on another connection");
    slot = weak_from_this();
    player_ = id;
  } else if (id != player_) {
    return reject(text, "player id not this connection's");
  }
  Outbox out = hub_->lobby.handle(*command);
  // A refused command changed nothing, so the sender's side is still the one it spoke as.
  for (const auto& o : out)
    if (!o.refusal.empty()) hub_->log(refusal_line(hub_->lobby.side_of(player_), text, o.refusal));
  hub_->deliver(out);
  hub_->watch_reservations();
}

// The connection's own player, if it has one, is who spoke: another id it gave is not.
void Session::reject(std::string_view text, const std::string& why) {
  hub_->log(refusal_line(hub_->lobby.side_of(player_), text, why));
  reply_error();
}

void Session::reply_error() {
  SessionCommandResult result;
  result.ID = player_;
  result.Result = "generic error";
  send(std::make_shared<std::string>(to_json(result)));
}

void Session::send(std::shared_ptr<const std::string> text) {
  if (closed_ || !open_) return;
  if (queue_.size() >= hub_->config.send_queue_max ||
      queued_bytes_ + text->size() > hub_->config.send_queue_bytes_max)
    return cut_off();
  queued_bytes_ += text->size();
  queue_.push_back(std::move(text));
  if (queue_.size() == 1) write();
}

void Session::write() {
  ws_.async_write(asio::buffer(*queue_.front()),
                  beast::bind_front_handler(&Session::on_write, shared_from_this()));
}

void Session::on_write(error_code ec, std::size_t) {
  if (ec) return fail(ec, "write");
  queued_bytes_ -= queue_.front()->size();
  queue_.pop_front();
  if (!queue_.empty() && !closed_) write();
}

void Session::fail(error_code ec, const char* step) {
  if (!benign(ec) && !closed_) hub_->log(std::string("connection ") + step + ": " + ec.message());
  cut_off();
}

// Closes the socket without a close handshake and takes the player out of its match. Pending
// operations then end with operation_aborted and drop their hold on the session.
void Session::cut_off() {
  if (closed_) return;
  closed_ = true;
  error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  if (player_.is_nil()) return;
  auto it = hub_->players.find(player_);
  if (it != hub_->players.end() && it->second.lock().get() == this) hub_->players.erase(it);
  hub_->deliver(hub_->lobby.disconnect(player_));
}

}  // namespace

struct WsServer::Impl : std::enable_shared_from_this<WsServer::Impl> {
  Impl(asio::io_context& io_, ServerConfig config)
      : io(io_),
        acceptor(io_),
        accept_timer(io_),
        hub(std::make_shared<Hub>(io_, std::move(config))) {}

  void accept() {
    if (!acceptor.is_open()) return;
    // Sessions share the lobby, so they all stay on the one io_context thread: no strands.
    acceptor.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) return self->pause_accepting(ec);
      self->accepting_again();
      // Games are many small messages, each answered at once: Nagle would hold them back.
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(std::move(socket), self->hub)->start();
      self->accept();
    });
  }

  // An accept that fails at once (no descriptor left) would fail again at once: retrying
  // without a pause spins a core until a descriptor frees. One line for the whole run.
  void pause_accepting(const error_code& ec) {
    const ServerConfig& c = hub->config;
    if (failed_accepts++ == 0) {
      hub->log("accept failed: " + ec.message() + "; retrying with pauses up to " +
               std::to_string(c.accept_pause_longest.count()) + " ms");
      accept_pause = c.accept_pause_first;
    } else {
      accept_pause = std::min(accept_pause * 2, c.accept_pause_longest);
    }
    accept_timer.expires_after(accept_pause);
    accept_timer.async_wait([self = shared_from_this()](error_code timer_ec) {
      if (!timer_ec) self->accept();
    });
  }

  void accepting_again() {
    if (failed_accepts == 0) return;
    hub->log("accepting again after " + std::to_string(failed_accepts) + " failed accepts");
    failed_accepts = 0;
  }

  asio::io_context& io;
  tcp::acceptor acceptor;
  asio::steady_timer accept_timer;
  std::chrono::milliseconds accept_pause{0};
  std::uint64_t failed_accepts = 0;
  std::shared_ptr<Hub> hub;
};

WsServer::WsServer(asio::io_context& io, ServerConfig config)
    : impl_(std::make_shared<Impl>(io, std::move(config))) {}

WsServer::~WsServer() {
  error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->accept_timer.cancel();
  impl_->hub->release_timer.cancel();
}

error_code WsServer::listen() {
  error_code ec;
  auto address = asio::ip::make_address(impl_->hub->config.host, ec);
  if (ec) return ec;
  tcp::endpoint endpoint(address, impl_->hub->config.port);
  auto& a = impl_->acceptor;
  if (a.open(endpoint.protocol(), ec)) return ec;
  if (a.set_option(asio::socket_base::reuse_address(true), ec)) return ec;
  if (a.bind(endpoint, ec)) return ec;
  if (a.listen(asio::socket_base::max_listen_connections, ec)) return ec;
  impl_->accept();
  return ec;
}

std::uint16_t WsServer::port() const {
  error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

}  // namespace vesk::server
