// The bytes of a WebSocket server's side, with no I/O: the opening handshake's reply and the
// frames both ways. The blocking test peer and the benchmarks' non-blocking loop both build on
// it, so a client under test meets one reading of the protocol wherever it is driven from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace peer {

// Sec-WebSocket-Accept for a key.
std::string accept_value(std::string_view key);
std::string base64(std::string_view bytes);

// The value of a header line of an HTTP message, empty when absent.
std::string header_value(std::string_view message, std::string_view name);
// The size of an HTTP header up to and including its blank line; 0 while it is incomplete.
std::size_t header_size(std::string_view bytes);

// How the server answers an opening request; the defaults are the right answer.
struct Answer {
  enum class Accept { Right, Wrong, Missing };
  std::string status_line = "HTTP/1.1 101 Switching Protocols";
  Accept accept = Accept::Right;
  std::string extra_headers;  // whole lines, each ending in CRLF
  bool reply = true;          // false: the request is read and never answered

  static Answer status(std::string line) {
    Answer a;
    a.status_line = std::move(line);
    return a;
  }
  static Answer with_accept(Accept accept) {
    Answer a;
    a.accept = accept;
    return a;
  }
  static Answer with_headers(std::string lines) {
    Answer a;
    a.extra_headers = std::move(lines);
    return a;
  }
  static Answer none() {
    Answer a;
    a.reply = false;
    return a;
  }
};
std::string upgrade_reply(std::string_view request, const Answer& answer = {});

enum Opcode : int { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

struct Frame {
  bool fin = false;
  int opcode = 0;
  bool masked = false;
  std::string payload;  // unmasked
};

// What a frame's first bytes say; payload_at is where its payload starts.
struct FrameHead {
  bool fin = false;
  int opcode = 0;
  bool masked = false;
  std::array<unsigned char, 4> mask{};
  std::size_t payload_at = 0;
  std::uint64_t payload_size = 0;
};
// Empty while bytes do not hold the whole head yet.
std::optional<FrameHead> parse_head(std::string_view bytes);
// How many head bytes a frame's second byte announces, mask included.
std::size_t head_size(unsigned char second);
void unmask(std::string& payload, const std::array<unsigned char, 4>& mask);
// Takes the first whole frame off the front of buffer, unmasked; empty while it is incomplete.
std::optional<Frame> take_frame(std::string& buffer);

// An unmasked frame, as a server sends it.
std::string frame(int opcode, std::string_view payload, bool fin = true);
void append_frame(std::string& out, int opcode, std::string_view payload, bool fin = true);
std::string close_payload(std::uint16_t code, std::string_view reason = "");
// The code of a close frame's payload; 0 for an empty payload.
std::uint16_t close_code(std::string_view payload);

}  // namespace peer
