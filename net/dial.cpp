#include <pthread.h>
#include <csignal>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/error.hpp>

#include "net/connection.hpp"
#include "net/happy_eyeballs.hpp"
#include "net/host.hpp"
#include "net/proxy.hpp"
#include "net/quote.hpp"
#include "net/tunnel.hpp"
#include "net/ws_client.hpp"

namespace net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

using namespace asio::experimental::awaitable_operators;
// With this token co_await yields the error code in a tuple instead of throwing, so each step can
// turn its failure into an Error.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

std::vector<tcp::endpoint> system_resolve(const std::string& host, std::uint16_t port,
                                          Error& err) {
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  error_code ec;
  const auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec) {
    err.text = "lookup " + host + ": " + ec.message();
    return {};
  }
  return {results.begin(), results.end()};
}

// What the lookup's thread hands to the dial: the result, and an eventfd written once it is in.
struct ResolveJob {
  ResolveJob() : ready(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ResolveJob() {
    if (ready >= 0) ::close(ready);
  }
  ResolveJob(const ResolveJob&) = delete;
  ResolveJob& operator=(const ResolveJob&) = delete;
  int ready;
  std::mutex mutex;
  std::vector<tcp::endpoint> endpoints;
  Error err;
};

using ResolveResult = std::pair<std::vector<tcp::endpoint>, Error>;

// Blocks, for as long as it lives, every signal the calling thread could be picked for when
// the signal is sent to the process: a thread made meanwhile starts with them blocked, and so
// the loop's thread takes SIGINT, SIGTERM, SIGWINCH and the deadly ones (with their terminal
// rescue) instead. A fault is the faulting thread's own and stays open, so its rescue still runs.
class ProcessSignalsBlocked {
 public:
  ProcessSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~ProcessSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  ProcessSignalsBlocked(const ProcessSignalsBlocked&) = delete;
  ProcessSignalsBlocked& operator=(const ProcessSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// The system resolver blocks and cannot be cancelled once it has started, so it runs on a
// thread of its own, which a dial whose deadline passes abandons: the thread then finishes on
// its own and touches nothing but the job it shares. The loop waits on the job's eventfd.
asio::awaitable<ResolveResult> resolve_by(asio::any_io_executor ex, const std::string& host,
                                          std::uint16_t port, const Resolver& resolve,
                                          Clock::time_point deadline) {
  if (const auto address = ip_literal(host))
    co_return ResolveResult{{tcp::endpoint(*address, port)}, {}};
  auto job = std::make_shared<ResolveJob>();
  const int ready = job->ready < 0 ? -1 : ::dup(job->ready);
  if (ready < 0) co_return ResolveResult{{}, {std::strerror(errno)}};
  asio::posix::stream_descriptor done(ex, ready);
  {
    const ProcessSignalsBlocked blocked;  // undone before the loop's thread waits below
    std::thread([job, host, port, resolve] {
      Error failure;
      auto endpoints = resolve(host, port, failure);
      {
        std::lock_guard lock(job->mutex);
        job->endpoints = std::move(endpoints);
        job->err = std::move(failure);
      }
      ::eventfd_write(job->ready, 1);
    }).detach();
  }
  asio::steady_timer timer(ex, deadline);
  const auto first = co_await (done.async_wait(asio::posix::stream_descriptor::wait_read, kNoThrow) ||
                               timer.async_wait(kNoThrow));
  if (first.index() == 1) co_return ResolveResult{{}, {dial_error_text(beast::error::timeout)}};
  std::lock_guard lock(job->mutex);
  ResolveResult result{std::move(job->endpoints), std::move(job->err)};
  if (!result.second && result.first.empty()) result.second.text = "lookup " + host + ": no addresses";
  co_return result;
}

// Keep-alive probes on an idle connection, and a limit on how long sent data or probes may
// go unacknowledged: together they break a connection whose network drops everything.
void set_keepalive(TcpStream::socket_type& socket, std::chrono::seconds interval,
                   std::chrono::milliseconds user_timeout) {
  const int on = 1;
  const int seconds = static_cast<int>(interval.count());
  const auto ms = static_cast<unsigned int>(user_timeout.count());
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

// Beast's own request has Host, Upgrade, Connection, Key and Version; `set` moves a field to
// the end, which gives Host, User-Agent, Connection, Key, Version, Upgrade.
void decorate(websocket::request_type& request) {
  request.set(http::field::user_agent, BOOST_BEAST_VERSION_STRING);
  request.set(http::field::connection, "Upgrade");
  // The lookup returns a view into the field that the next line replaces, so the key is copied
  // first.
  const std::string key(request[http::field::sec_websocket_key]);
  request.set(http::field::sec_websocket_key, key);
  request.set(http::field::sec_websocket_version, "13");
  request.set(http::field::upgrade, "websocket");
}

// A refusal, a reply that is not HTTP, or a close before the reply.
std::string handshake_error_text(const error_code& ec) {
  // The second test compares categories only: end_of_stream merely supplies the HTTP parser's
  // category, and every error in it counts.
  if (ec == websocket::condition::handshake_failed ||
      ec.category() == make_error_code(http::error::end_of_stream).category())
    return "websocket: bad handshake";
  return dial_error_text(ec);
}

struct DialPlan {
  std::vector<tcp::endpoint> endpoints;
  ProxyRoute route;
  std::string host;  // as given, IPv6 bracketed
  std::uint16_t port = 0;
  Clock::time_point deadline;
  std::chrono::seconds keepalive{};
  std::chrono::milliseconds user_timeout{};
  std::chrono::milliseconds attempt_delay{};
};

// The race's winner into the stream's own socket, whose executor is of another type.
error_code adopt(TcpStream::socket_type& into, tcp::socket& won) {
  error_code ec;
  const auto protocol = won.local_endpoint(ec).protocol();
  if (ec) return ec;
  const int fd = won.release(ec);
  if (ec) return ec;
  into.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

// A direct dial races the name's addresses; a proxy's are tried one after the other.
asio::awaitable<error_code> connect_tcp(TcpStream& tcp_layer, const DialPlan& plan) {
  if (plan.route.kind != ProxyRoute::Kind::direct) {
    auto [ec, endpoint] = co_await tcp_layer.async_connect(plan.endpoints, kNoThrow);
    co_return ec;
  }
  Connected connected = co_await connect_first(tcp_layer.get_executor(),
                                               interleave_by_family(plan.endpoints),
                                               plan.deadline, plan.attempt_delay);
  if (connected.ec) co_return connected.ec;
  co_return adopt(tcp_layer.socket(), connected.socket);
}

asio::awaitable<Error> dial_steps(Connection::Socket& ws, DialPlan plan) {
  auto& tcp_layer = beast::get_lowest_layer(ws);
  tcp_layer.expires_at(plan.deadline);
  if (const error_code ec = co_await connect_tcp(tcp_layer, plan))
    co_return Error{dial_error_text(ec)};
  set_keepalive(tcp_layer.socket(), plan.keepalive, plan.user_timeout);
  // Every message is one small write that the peer answers at once: Nagle would hold the
  // next one back for an acknowledgement.
  error_code nodelay_ec;
  tcp_layer.socket().set_option(tcp::no_delay(true), nodelay_ec);
  if (plan.route.kind == ProxyRoute::Kind::http_connect) {
    if (auto err = co_await http_connect_tunnel(tcp_layer, plan.route, plan.host, plan.port))
      co_return err;
  } else if (plan.route.kind == ProxyRoute::Kind::socks5) {
    if (auto err = co_await socks5_tunnel(tcp_layer, plan.route, plan.host, plan.port))
      co_return err;
  }
  ws.set_option(websocket::stream_base::decorator(decorate));
  const std::string authority = plan.host + ":" + std::to_string(plan.port);
  websocket::response_type response;
  auto [handshake_ec] = co_await ws.async_handshake(response, authority, "/ws", kNoThrow);
  if (handshake_ec) co_return Error{handshake_error_text(handshake_ec)};
  // We offer no extension and no subprotocol, so an answer that picks one is not an answer to
  // our request: it would frame messages in a way we cannot read.
  if (response.find(http::field::sec_websocket_extensions) != response.end() ||
      response.find(http::field::sec_websocket_protocol) != response.end())
    co_return Error{"websocket: bad handshake"};
  tcp_layer.expires_never();
  co_return Error{};
}

}  // namespace

asio::awaitable<DialResult> dial(asio::any_io_executor ex, std::string host, std::int64_t port,
                                 DialConfig config) {
  host = bracket_ipv6(host);
  if (!is_valid_host(host)) co_return DialResult{nullptr, {"invalid host " + quote(host)}};
  if (port < 0 || port > 65535)
    co_return DialResult{nullptr, {"invalid port " + std::to_string(port)}};
  DialPlan plan;
  plan.host = host;
  plan.port = static_cast<std::uint16_t>(port);
  plan.deadline = Clock::now() + config.deadline;
  plan.keepalive = config.keepalive;
  plan.user_timeout = config.user_timeout;
  plan.attempt_delay = config.attempt_delay;
  Error err;
  plan.route = choose_route(host, plan.port, config.env ? config.env : EnvLookup(process_env), err);
  if (err) co_return DialResult{nullptr, std::move(err)};
  const bool direct = plan.route.kind == ProxyRoute::Kind::direct;
  // Named first: GCC 12 destroys a temporary of a conditional inside a co_await twice.
  const std::string lookup_host = direct ? unbracket(host) : plan.route.host;
  const std::uint16_t lookup_port = direct ? plan.port : plan.route.port;
  const Resolver resolver = config.resolve ? config.resolve : Resolver(system_resolve);
  ResolveResult resolved = co_await resolve_by(ex, lookup_host, lookup_port, resolver, plan.deadline);
  if (resolved.second) co_return DialResult{nullptr, std::move(resolved.second)};
  plan.endpoints = std::move(resolved.first);
  auto connection = std::make_unique<Connection>(ex, config);
  Error steps_err = co_await dial_steps(connection->socket(), std::move(plan));
  if (steps_err) co_return DialResult{nullptr, std::move(steps_err)};
  co_return DialResult{std::move(connection), {}};
}

}  // namespace net
