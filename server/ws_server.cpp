#include "server/ws_server.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <list>
#include <map>
#include <unordered_set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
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

// Routes the lobby's results to the connections of their recipients, and applies the lobby's
// time limits as they fall due.
struct Hub : std::enable_shared_from_this<Hub> {
  Hub(asio::io_context& io, const ServerConfig& c)
      : config(c),
        lobby(c.seed ? Rng(*c.seed) : Rng::unpredictable(),
              LobbyTimes{c.reserve_timeout, c.ready_timeout, c.turn_timeout}),
        deadline_timer(io),
        shutdown_timer(io),
        log_timer(io) {}
  void deliver(const Outbox& out);
  // Writes the line if the server's log budget has room for it.
  void log(const std::string& line);
  void write_log(const std::string& line) const;
  // Says how many lines the budget dropped, once their second is over.
  void report_dropped();
  // Arms the timer for the lobby's next deadline; call after the lobby changed.
  void watch_deadlines();
  // A session has ended; the last one to end during a shutdown finishes it.
  void forget(Session* session);
  // Whether one more connection from this address is within the limit; counts it if so.
  bool admit_from(const asio::ip::address& address);
  void release(const asio::ip::address& address);
  // Near the descriptor limit, closes the connections idle longest that have no match until
  // one more descriptor fits inside the margin, or none but keep is left to close. keep is
  // the connection just accepted: while every other one is in a match, it gets the descriptors
  // the margin holds back.
  void make_room(const Session* keep);
  void finish_shutdown();

  ServerConfig config;
  Lobby lobby;
  std::map<Uuid, std::weak_ptr<Session>> players;
  std::unordered_set<Session*> sessions;  // every live one, from accept to destruction
  // The sessions whose socket is open, the one heard from longest ago first.
  std::list<Session*> by_activity;
  std::map<asio::ip::address, std::size_t> per_address;  // from accept to destruction
  std::size_t descriptor_limit = 0;  // the process's soft limit; 0 for none
  std::size_t descriptors_besides = 0;  // open before the first connection: listeners, the loop's
  asio::steady_timer deadline_timer;
  // When the armed timer fires; a deadline that comes nearer re-arms it, one that moves away
  // leaves it to fire early and find nothing due.
  std::optional<Clock::time_point> armed_for;
  asio::steady_timer shutdown_timer;
  LogBudget log_budget;
  asio::steady_timer log_timer;
  bool stopping = false;
  std::function<void()> on_stopped;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // The address has been admitted by the hub already.
  Session(tcp::socket socket, asio::ip::address address, std::shared_ptr<Hub> hub)
      : ws_(std::move(socket)),
        hub_(std::move(hub)),
        address_(std::move(address)),
        // Room for one whole message, so an oversized one fails as "too big" and is told so.
        buffer_(hub_->config.read_message_max + kHeaderLimit),
        heard_(Clock::now()) {
    hub_->sessions.insert(this);
    activity_ = hub_->by_activity.insert(hub_->by_activity.end(), this);
  }
  ~Session() {
    unlist();
    hub_->release(address_);
    hub_->forget(this);
  }

  void start() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(0);
    beast::get_lowest_layer(ws_).expires_after(hub_->config.handshake_timeout);
    http::async_read(ws_.next_layer(), buffer_, *parser_,
                     beast::bind_front_handler(&Session::on_request, shared_from_this()));
  }

  void send(std::shared_ptr<const std::string> text);
  // The server is stopping: a close frame with 1001 once the write under way is out.
  void go_away();
  // Whether its player sits in a match, waiting or playing; closing it would cost a game.
  bool in_match() const { return !player_.is_nil() && hub_->lobby.match_of(player_); }
  // Closed to make room for others, with a line in the log.
  void shed();

 private:
  void on_request(error_code ec, std::size_t);
  void refuse(http::status status);
  void on_accept(error_code ec);
  void read();
  void on_read(error_code ec, std::size_t);
  void handle(std::string_view text);
  void reject(std::string_view text, const std::string& why);
  void log_refusal(std::string_view text, const std::string& why);
  void log_held_back(std::uint64_t count);
  void reply_error();
  void write();
  void on_write(error_code ec, std::size_t);
  void fail(error_code ec, const char* step);
  void cut_off();
  void unlist();

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Hub> hub_;
  asio::ip::address address_;
  beast::flat_buffer buffer_;
  Clock::time_point heard_;  // the accept or the last message
  std::optional<std::list<Session*>::iterator> activity_;  // while in hub_->by_activity
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool open_ = false;
  bool closed_ = false;
  bool going_away_ = false;
  RefusalBudget refusals_;
  Uuid player_;  // the one player this connection speaks for, nil until its first command
};

void Hub::log(const std::string& line) {
  bool dropping = log_budget.report_due().has_value();
  if (log_budget.admit(Clock::now())) return write_log(line);
  if (dropping) return;
  // The first line dropped in its second: the count is said when that second is over.
  log_timer.expires_at(*log_budget.report_due());
  log_timer.async_wait([weak = weak_from_this()](error_code ec) {
    if (auto self = weak.lock(); self && !ec) self->report_dropped();
  });
}

void Hub::report_dropped() {
  if (std::uint64_t count = log_budget.take_dropped()) write_log(dropped_line(count));
}

void Hub::write_log(const std::string& line) const {
  if (config.log) return config.log(line);
  std::cerr << line + "\n" << std::flush;  // one write a line, so followers never see half
}

void Hub::watch_deadlines() {
  auto due = lobby.next_deadline();
  if (stopping || !due || (armed_for && *armed_for <= *due)) return;
  armed_for = due;
  deadline_timer.expires_at(*due);  // a wait for a later time ends as operation_aborted
  deadline_timer.async_wait([weak = weak_from_this(), due](error_code ec) {
    auto self = weak.lock();
    if (!self || ec || self->armed_for != due) return;
    self->armed_for.reset();
    self->deliver(self->lobby.expire_due());
    self->watch_deadlines();
  });
}

void Hub::forget(Session* session) {
  sessions.erase(session);
  if (stopping && sessions.empty()) finish_shutdown();
}

void Hub::finish_shutdown() {
  shutdown_timer.cancel();
  log_timer.cancel();
  report_dropped();
  if (auto done = std::exchange(on_stopped, nullptr)) done();
}

bool Hub::admit_from(const asio::ip::address& address) {
  std::size_t& count = per_address[address];
  if (config.max_per_address != 0 && count >= config.max_per_address) {
    if (count == 0) per_address.erase(address);
    return false;
  }
  ++count;
  return true;
}

void Hub::release(const asio::ip::address& address) {
  auto it = per_address.find(address);
  if (it != per_address.end() && --it->second == 0) per_address.erase(it);
}

void Hub::make_room(const Session* keep) {
  if (descriptor_limit == 0) return;
  auto over = [&] {
    return descriptors_besides + by_activity.size() + config.descriptor_margin > descriptor_limit;
  };
  while (over()) {
    // From the front each time: closing one may close others (their players' matches end).
    auto idle = std::find_if(by_activity.begin(), by_activity.end(),
                             [&](const Session* s) { return s != keep && !s->in_match(); });
    if (idle == by_activity.end()) return;
    (*idle)->shed();
  }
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
  heard_ = Clock::now();
  if (activity_) hub_->by_activity.splice(hub_->by_activity.end(), hub_->by_activity, *activity_);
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
    if (!o.refusal.empty()) log_refusal(text, o.refusal);
  hub_->deliver(out);
  hub_->watch_deadlines();
}

// The connection's own player, if it has one, is who spoke: another id it gave is not.
void Session::reject(std::string_view text, const std::string& why) {
  log_refusal(text, why);
  reply_error();
}

void Session::log_refusal(std::string_view text, const std::string& why) {
  std::uint64_t held_back = 0;
  bool admitted = refusals_.admit(Clock::now(), held_back);
  log_held_back(held_back);
  if (admitted) hub_->log(refusal_line(hub_->lobby.side_of(player_), text, why));
}

void Session::log_held_back(std::uint64_t count) {
  if (count > 0) hub_->log(held_back_line(hub_->lobby.side_of(player_), count));
}

void Session::reply_error() {
  SessionCommandResult result;
  result.ID = player_;
  result.Result = "generic error";
  send(std::make_shared<std::string>(to_json(result)));
}

void Session::send(std::shared_ptr<const std::string> text) {
  if (closed_ || !open_ || going_away_) return;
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
  if (!queue_.empty() && !closed_ && !going_away_) write();
}

void Session::go_away() {
  if (closed_ || going_away_) return;
  if (!open_) return cut_off();
  going_away_ = true;
  // Results not yet begun are dropped; the one being written goes out before the close frame.
  while (queue_.size() > 1) {
    queued_bytes_ -= queue_.back()->size();
    queue_.pop_back();
  }
  ws_.async_close(websocket::close_code::going_away,
                  [self = shared_from_this()](error_code) { self->cut_off(); });
}

void Session::fail(error_code ec, const char* step) {
  if (!benign(ec) && !closed_) hub_->log(std::string("connection ") + step + ": " + ec.message());
  cut_off();
}

void Session::shed() {
  auto idle = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - heard_);
  hub_->log("closed a connection from " + address_.to_string() + " idle for " +
            std::to_string(idle.count()) + " s without a match: near the limit of " +
            std::to_string(hub_->descriptor_limit) + " file descriptors");
  cut_off();
}

void Session::unlist() {
  if (activity_) hub_->by_activity.erase(*activity_);
  activity_.reset();
}

// Closes the socket without a close handshake and takes the player out of its match. Pending
// operations then end with operation_aborted and drop their hold on the session.
void Session::cut_off() {
  if (closed_) return;
  closed_ = true;
  unlist();
  error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  log_held_back(refusals_.take_held_back());
  if (player_.is_nil()) return;
  auto it = hub_->players.find(player_);
  if (it != hub_->players.end() && it->second.lock().get() == this) hub_->players.erase(it);
  hub_->deliver(hub_->lobby.disconnect(player_));
  hub_->watch_deadlines();
}

}  // namespace

// One listening socket of the server's; a host name may give several.
struct Listener {
  explicit Listener(asio::io_context& io) : acceptor(io), pause_timer(io) {}
  tcp::acceptor acceptor;
  asio::steady_timer pause_timer;
};

// The process's open descriptors; when /proc cannot tell, a guess above what a server holds
// before its first connection.
std::size_t open_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 16;
  std::size_t count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // less the directory's own
}

// The host as the resolver takes it: an IPv6 address without its brackets.
std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

struct WsServer::Impl : std::enable_shared_from_this<WsServer::Impl> {
  Impl(asio::io_context& io_, ServerConfig config)
      : io(io_), hub(std::make_shared<Hub>(io_, std::move(config))) {}

  error_code listen();
  error_code listen_on(const tcp::endpoint& endpoint);

  void accept(Listener& l) {
    if (!l.acceptor.is_open()) return;
    // Sessions share the lobby, so they all stay on the one io_context thread: no strands.
    l.acceptor.async_accept([self = shared_from_this(), &l](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || self->hub->stopping) return;
      if (ec) return self->pause_accepting(l, ec);
      self->accepting_again();
      self->take(std::move(socket));
      self->accept(l);
    });
  }

  void take(tcp::socket socket) {
    error_code ec;
    auto peer = socket.remote_endpoint(ec);
    if (ec) return;  // gone already; the socket closes here
    if (!hub->admit_from(peer.address())) {
      hub->log("refused a connection from " + peer.address().to_string() + ": " +
               std::to_string(hub->config.max_per_address) + " connections from it already");
      return;
    }
    // Games are many small messages, each answered at once: Nagle would hold them back.
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(std::move(socket), peer.address(), hub);
    session->start();
    hub->make_room(session.get());
  }

  // An accept that fails at once (no descriptor left) would fail again at once: retrying
  // without a pause spins a core until a descriptor frees. One line for the whole run.
  void pause_accepting(Listener& l, const error_code& ec) {
    const ServerConfig& c = hub->config;
    if (failed_accepts++ == 0) {
      hub->log("accept failed: " + ec.message() + "; retrying with pauses up to " +
               std::to_string(c.accept_pause_longest.count()) + " ms");
      accept_pause = c.accept_pause_first;
    } else {
      accept_pause = std::min(accept_pause * 2, c.accept_pause_longest);
    }
    // Out of descriptors with idle connections still open: they make room for the next try.
    if (ec == asio::error::no_descriptors) hub->make_room(nullptr);
    l.pause_timer.expires_after(accept_pause);
    l.pause_timer.async_wait([self = shared_from_this(), &l](error_code timer_ec) {
      if (!timer_ec) self->accept(l);
    });
  }

  void accepting_again() {
    if (failed_accepts == 0) return;
    hub->log("accepting again after " + std::to_string(failed_accepts) + " failed accepts");
    failed_accepts = 0;
  }

  void stop_accepting() {
    for (auto& l : listeners) {
      error_code ignored;
      l->acceptor.close(ignored);
      l->pause_timer.cancel();
    }
  }

  asio::io_context& io;
  // Filled by listen before the first accept, so the references handlers hold stay valid.
  std::vector<std::unique_ptr<Listener>> listeners;
  std::chrono::milliseconds accept_pause{0};
  std::uint64_t failed_accepts = 0;
  std::shared_ptr<Hub> hub;
};

// Every address of the host, on the port of the first one bound (the system's choice for
// port 0). Addresses of a kind the system cannot use (IPv6 on a host without it) are passed
// over while another one binds.
error_code WsServer::Impl::listen() {
  const ServerConfig& c = hub->config;
  error_code ec;
  tcp::resolver resolver(io);
  auto results = resolver.resolve(bare_host(c.host), std::to_string(c.port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return ec;
  std::vector<tcp::endpoint> endpoints;
  for (const auto& r : results)
    if (std::find(endpoints.begin(), endpoints.end(), r.endpoint()) == endpoints.end())
      endpoints.push_back(r.endpoint());
  error_code unusable;
  std::uint16_t port = c.port;
  for (auto endpoint : endpoints) {
    endpoint.port(port);
    ec = listen_on(endpoint);
    if (ec == asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available) {
      unusable = ec;
      continue;
    }
    if (ec) return ec;
    port = listeners.back()->acceptor.local_endpoint().port();
  }
  if (listeners.empty()) return unusable ? unusable : asio::error::host_not_found;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    hub->descriptor_limit = static_cast<std::size_t>(limit.rlim_cur);
  hub->descriptors_besides = open_descriptors();
  for (auto& l : listeners) accept(*l);
  return {};
}

error_code WsServer::Impl::listen_on(const tcp::endpoint& endpoint) {
  auto l = std::make_unique<Listener>(io);
  auto& a = l->acceptor;
  error_code ec;
  if (a.open(endpoint.protocol(), ec)) return ec;
  if (a.set_option(asio::socket_base::reuse_address(true), ec)) return ec;
  // "::" and "0.0.0.0" are then two sockets on one port, not one that takes both.
  if (endpoint.protocol() == tcp::v6() && a.set_option(asio::ip::v6_only(true), ec)) return ec;
  if (a.bind(endpoint, ec)) return ec;
  if (a.listen(asio::socket_base::max_listen_connections, ec)) return ec;
  listeners.push_back(std::move(l));
  return ec;
}

WsServer::WsServer(asio::io_context& io, ServerConfig config)
    : impl_(std::make_shared<Impl>(io, std::move(config))) {
  const auto& seed = impl_->hub->config.seed;
  if (seed)
    impl_->hub->log("-seed " + std::to_string(*seed) +
                    ": deals and ids are predictable, any player can learn the other's cards; "
                    "for tests and benchmarks only");
}

WsServer::~WsServer() {
  impl_->stop_accepting();
  impl_->hub->deadline_timer.cancel();
  impl_->hub->shutdown_timer.cancel();
  impl_->hub->log_timer.cancel();
}

error_code WsServer::listen() { return impl_->listen(); }

std::uint16_t WsServer::port() const {
  if (impl_->listeners.empty()) return 0;
  error_code ec;
  auto endpoint = impl_->listeners.front()->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void WsServer::shutdown(std::function<void()> done) {
  Hub& hub = *impl_->hub;
  if (hub.stopping) return;
  hub.stopping = true;
  hub.on_stopped = std::move(done);
  impl_->stop_accepting();
  hub.deadline_timer.cancel();
  std::vector<std::shared_ptr<Session>> live;
  for (Session* s : hub.sessions)
    if (auto session = s->weak_from_this().lock()) live.push_back(std::move(session));
  for (auto& s : live) s->go_away();
  live.clear();
  if (hub.sessions.empty()) return hub.finish_shutdown();
  hub.shutdown_timer.expires_after(hub.config.close_wait);
  hub.shutdown_timer.async_wait([weak = std::weak_ptr<Hub>(impl_->hub)](error_code ec) {
    if (auto self = weak.lock(); self && !ec) self->finish_shutdown();
  });
}

}  // namespace vesk::server
