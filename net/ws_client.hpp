// The dial's settings, and WsClient: a blocking adapter over net::Connection for callers
// without an event loop of their own (the bot, the tests). Each call runs a private
// io_context on the calling thread until its operation is done; one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace net {

// What went wrong, as the text the user sees; empty means success.
struct Error {
  std::string text;
  explicit operator bool() const { return !text.empty(); }
};

// Looks up an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Resolves a host name and port to the addresses to try; sets err on failure.
using Resolver = std::function<std::vector<boost::asio::ip::tcp::endpoint>(
    const std::string& host, std::uint16_t port, Error& err)>;

struct DialConfig {
  std::chrono::milliseconds deadline{45'000};   // resolve + connect + proxy tunnel + handshake
  std::chrono::seconds keepalive{15};
  // How long a direct dial's connect to one address may go unanswered before the next address
  // is tried beside it (RFC 8305's connection attempt delay).
  std::chrono::milliseconds attempt_delay{250};
  // Unacknowledged data or keep-alive probes for this long break the connection (the kernel's
  // TCP_USER_TIMEOUT), so a network that drops everything is noticed within 45 s.
  std::chrono::milliseconds user_timeout{30'000};
  std::size_t read_message_max = 1u << 20;      // larger messages fail the read, close 1009
  // How long the closing may write (our close frame) once the connection is closing,
  // whichever side began it; it never waits for the server to drop the connection. An open
  // connection itself has no time limit.
  std::chrono::milliseconds close_wait{5'000};
  EnvLookup env;                                // empty: the process environment
  Resolver resolve;                             // empty: the system's resolver
};

class WsClient {
 public:
  virtual ~WsClient() = default;

  // Dials "ws://" + host + ":" + port + "/ws", through a proxy when the environment names
  // one for this host. On failure returns null and sets err ("websocket: bad handshake",
  // the proxy's reason, the system's text, or `invalid host "..."`).
  static std::unique_ptr<WsClient> dial(const std::string& host, std::int64_t port,
                                        const DialConfig& config, Error& err);

  // One text message, in frames of at most 4096 payload bytes, masked. Blocks until written.
  // Once a read has failed it fails at once with the read's text.
  virtual Error write_text(std::string_view payload) = 0;
  // The next text or binary message's payload, read into `message`. Pings and closes that
  // come before it are answered meanwhile (so only while a call is under way); a close, a
  // frame the protocol forbids or a message over the cap fails the read as soon as our close
  // frame is out, without waiting for the server to hang up.
  // Error texts: "websocket: close 1000 (normal)", "...: reason",
  // "websocket: close 1006 (abnormal closure): unexpected EOF", or the system's text.
  // After a failed read every later read fails at once with the same text.
  virtual Error read(std::string& message) = 0;
  // As read(), but returns once `deadline` has passed with no whole message in: timed_out
  // is then set and `message` untouched. The read goes on at the next call to either read,
  // and nothing of it is lost; pings are answered only while a call of this client runs.
  virtual Error read_until(std::string& message, std::chrono::steady_clock::time_point deadline,
                           bool& timed_out) = 0;
  // Closes the TCP connection without a close message. Idempotent; later reads and writes
  // fail.
  virtual void close() = 0;
};

}  // namespace net
