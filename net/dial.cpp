/*
 * Opens a WebSocket connection on the calling thread, from a host and port to a client ready for
 * reads and writes. The arguments are checked and a route chosen, then a name is resolved to
 * endpoints, and a coroutine connects, passes any proxy tunnel and does the WebSocket handshake.
 * One deadline, fixed before the lookup, bounds both the wait for the resolver and the steps on
 * the socket. Failures travel as Error values: the first one set ends the dial, and the caller
 * gets null.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/error.hpp>

#include "net/connection.hpp"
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

// Shared by the waiting dial and the lookup thread. Each holds a shared_ptr, so whichever ends
// last frees it; the fields are touched only under the mutex.
struct ResolveJob {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::vector<tcp::endpoint> endpoints;
  Error err;
};

// The system resolver cannot be cancelled once it has started, so it runs on a thread of its
// own that may outlive a dial whose deadline passed.
std::vector<tcp::endpoint> resolve_by(const std::string& host, std::uint16_t port,
                                      const Resolver& resolve, Clock::time_point deadline,
                                      Error& err) {
  // An IP literal needs no lookup and no thread: "[::1]" with port 80 gives the single endpoint
  // ::1, port 80.
  if (const auto address = ip_literal(host)) return {tcp::endpoint(*address, port)};
  auto job = std::make_shared<ResolveJob>();
  // Everything is captured by value, because the thread may still run after the references passed
  // in here have gone.
  std::thread([job, host, port, resolve] {
    Error failure;
    // The lookup runs before the mutex is taken: wait_until must get the mutex back to return, so
    // a lookup holding it would defeat the deadline.
    auto endpoints = resolve(host, port, failure);
    std::lock_guard lock(job->mutex);
    job->endpoints = std::move(endpoints);
    job->err = std::move(failure);
    job->done = true;
    job->done_changed.notify_all();
  }).detach();
  std::unique_lock lock(job->mutex);
  // The predicate covers a lookup that finished before the wait began, as well as spurious
  // wakeups.
  if (!job->done_changed.wait_until(lock, deadline, [&job] { return job->done; })) {
    err.text = dial_error_text(beast::error::timeout);
    return {};
  }
  err = job->err;
  // A lookup that succeeds with nothing becomes an error here, so the connect step is not given an
  // empty list.
  if (!err && job->endpoints.empty()) err.text = "lookup " + host + ": no addresses";
  return job->endpoints;
}

// The interval serves both as the idle time before the first probe and as the gap between probes:
// with 30 s, a silent peer is probed after 30 s and every 30 s from then on. A refused option is
// ignored and the dial goes on.
void set_keepalive(tcp::socket& socket, std::chrono::seconds interval) {
  const int on = 1;
  const int seconds = static_cast<int>(interval.count());
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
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

// With a proxy, endpoints are the proxy's addresses, while host and port stay those of the target.
struct DialPlan {
  std::vector<tcp::endpoint> endpoints;
  ProxyRoute route;
  std::string host;  // as given, IPv6 bracketed
  std::uint16_t port = 0;
  Clock::time_point deadline;
  std::chrono::seconds keepalive{};
};

// The plan is taken by value so that it lives in the coroutine's frame across every suspension; ws
// is a reference and must outlive the run.
asio::awaitable<Error> dial_steps(Connection::Socket& ws, DialPlan plan) {
  auto& tcp_layer = beast::get_lowest_layer(ws);
  // An absolute expiry is set once and covers the connect, the tunnel and the handshake together,
  // rather than starting afresh for each.
  tcp_layer.expires_at(plan.deadline);
  auto [ec, endpoint] = co_await tcp_layer.async_connect(plan.endpoints, kNoThrow);
  if (ec) co_return Error{dial_error_text(ec)};
  set_keepalive(tcp_layer.socket(), plan.keepalive);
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
  // The port is always written out, even 80, and the brackets kept on an IPv6 host separate it
  // from the port, as in "[::1]:8080".
  const std::string authority = plan.host + ":" + std::to_string(plan.port);
  websocket::response_type response;
  auto [handshake_ec] = co_await ws.async_handshake(response, authority, "/ws", kNoThrow);
  if (handshake_ec) co_return Error{handshake_error_text(handshake_ec)};
  // We offer no extension and no subprotocol, so an answer that picks one is not an answer to
  // our request: it would frame messages in a way we cannot read.
  if (response.find(http::field::sec_websocket_extensions) != response.end() ||
      response.find(http::field::sec_websocket_protocol) != response.end())
    co_return Error{"websocket: bad handshake"};
  // Lifts the dial's deadline, which would otherwise stay set on the TCP stream after the dial.
  tcp_layer.expires_never();
  co_return Error{};
}

}  // namespace

std::unique_ptr<WsClient> WsClient::dial(const std::string& host, std::int64_t port,
                                         const DialConfig& config, Error& err) {
  err = {};
  if (!is_valid_host(host)) {
    err.text = "invalid host " + quote(host);
    return nullptr;
  }
  // Checked while still 64 bits wide: the cast below would turn 65536 into 0.
  if (port < 0 || port > 65535) {
    err.text = "invalid port " + std::to_string(port);
    return nullptr;
  }
  DialPlan plan;
  plan.host = host;
  plan.port = static_cast<std::uint16_t>(port);
  // Taken before the lookup, so its time counts: of 10 s, a 4 s lookup leaves 6 s for the socket
  // steps.
  plan.deadline = Clock::now() + config.deadline;
  plan.keepalive = config.keepalive;
  plan.route = choose_route(host, plan.port, config.env ? config.env : EnvLookup(process_env), err);
  if (err) return nullptr;
  const bool direct = plan.route.kind == ProxyRoute::Kind::direct;
  // Behind a proxy only the proxy's host is looked up here; the target's goes to the tunnel step
  // as given.
  plan.endpoints = resolve_by(direct ? unbracket(host) : plan.route.host,
                              direct ? plan.port : plan.route.port,
                              config.resolve ? config.resolve : Resolver(system_resolve),
                              plan.deadline, err);
  if (err) return nullptr;
  auto connection = std::make_unique<Connection>(config.read_message_max, config.close_wait);
  err = connection->run_dial(dial_steps(connection->socket(), std::move(plan)));
  // Returning here destroys the connection and its socket with it.
  if (err) return nullptr;
  connection->start();
  return connection;
}

}  // namespace net
