/*
 * Builds and parses WebSocket bytes in memory, for the server's side of a connection. For the
 * opening, upgrade_reply() picks the key out of the request, derives the accept value and
 * assembles a reply, with whatever deviation the Answer asks for. For frames, parse_head() decodes
 * the head, take_frame() uses it to cut whole frames off a growing buffer, and append_frame()
 * writes the reverse direction unmasked. No state is kept between calls, so the caller owns the
 * buffer and its leftover bytes.
 */
#include "ws_codec.hpp"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

namespace peer {

std::string accept_value(std::string_view key) {
  namespace ws = boost::beast::websocket::detail;
  // Beast asserts the key has the size a sound client sends (a 16-byte nonce in base64); a
  // longer one gets no accept value instead of aborting the test in a debug build.
  if (key.size() > ws::sec_ws_key_type::static_capacity) return {};
  ws::sec_ws_accept_type accept;
  ws::make_sec_ws_accept(accept, key);
  return std::string(accept.data(), accept.size());
}

std::string base64(std::string_view bytes) {
  namespace b64 = boost::beast::detail::base64;
  // Sized for the padded result first, four characters for every three bytes begun, then cut to
  // what encode() reports as written.
  std::string out(b64::encoded_size(bytes.size()), '\0');
  out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

std::string header_value(std::string_view message, std::string_view name) {
  // The leading line break ties the name to the start of a line, so it cannot match inside another
  // header's value. The match is case-sensitive and expects one space after the colon.
  const std::string needle = "\r\n" + std::string(name) + ": ";
  const auto at = message.find(needle);
  if (at == std::string_view::npos) return {};
  const auto start = at + needle.size();
  return std::string(message.substr(start, message.find("\r\n", start) - start));
}

std::size_t header_size(std::string_view bytes) {
  const auto end = bytes.find("\r\n\r\n");
  return end == std::string_view::npos ? 0 : end + 4;
}

std::string upgrade_reply(std::string_view request, const Answer& answer) {
  if (!answer.reply) return {};
  const std::string key = header_value(request, "Sec-WebSocket-Key");
  std::string out = answer.status_line + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  if (answer.accept != Answer::Accept::Missing) {
    std::string accept = accept_value(key);
    // Still of the right form, so that only the value is wrong.
    if (answer.accept == Answer::Accept::Wrong && !accept.empty()) accept[0] = accept[0] == 'A' ? 'B' : 'A';
    out += "Sec-WebSocket-Accept: " + accept + "\r\n";
  }
  // Any other status than 101 has a body, which would otherwise last until the end.
  if (answer.status_line.find(" 101 ") == std::string::npos) out += "Content-Length: 0\r\n";
  out += answer.extra_headers;
  out += "\r\n";
  return out;
}

std::size_t head_size(unsigned char second) {
  const unsigned length = second & 0x7f;
  // The low seven bits are the length or a marker, and the top bit announces four mask bytes. 0x85
  // gives 2 + 0 + 4 = 6, and 0xfe gives 2 + 2 + 4 = 8.
  return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + ((second & 0x80) ? 4 : 0);
}

std::optional<FrameHead> parse_head(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  const std::size_t size = head_size(b1);
  if (bytes.size() < size) return std::nullopt;
  FrameHead h;
  h.fin = (b0 & 0x80) != 0;
  h.opcode = b0 & 0x0f;
  h.masked = (b1 & 0x80) != 0;
  h.payload_size = b1 & 0x7f;
  std::size_t at = 2;
  // 126 and 127 are markers, not lengths: the real one follows in 2 or 8 bytes, highest first. The
  // bytes 01 00 after a 126 make 256.
  if (h.payload_size >= 126) {
    const std::size_t extra = h.payload_size == 126 ? 2 : 8;
    h.payload_size = 0;
    for (std::size_t i = 0; i < extra; ++i)
      h.payload_size = (h.payload_size << 8) | static_cast<unsigned char>(bytes[at + i]);
    at += extra;
  }
  if (h.masked)
    for (std::size_t i = 0; i < 4; ++i) h.mask[i] = static_cast<unsigned char>(bytes[at + i]);
  h.payload_at = size;
  return h;
}

void unmask(std::string& payload, const std::array<unsigned char, 4>& mask) {
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>(payload[i] ^ static_cast<char>(mask[i % 4]));
}

std::optional<Frame> take_frame(std::string& buffer) {
  const auto head = parse_head(buffer);
  // A head that parsed lies wholly in the buffer, so the subtraction cannot wrap, whereas adding a
  // 64-bit length from the wire to payload_at could. An incomplete frame leaves the buffer
  // untouched for the next try.
  if (!head || buffer.size() - head->payload_at < head->payload_size) return std::nullopt;
  Frame f{head->fin, head->opcode, head->masked, buffer.substr(head->payload_at, head->payload_size)};
  if (f.masked) unmask(f.payload, head->mask);
  buffer.erase(0, head->payload_at + head->payload_size);
  return f;
}

// Uses the shortest length form that fits: 125 goes in the second byte itself, 300 becomes 126,
// 0x01, 0x2c, and 65536 takes the eight-byte form. The mask bit stays clear in all three.
void append_frame(std::string& out, int opcode, std::string_view payload, bool fin) {
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const std::uint64_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xffff) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  out += payload;
}

std::string frame(int opcode, std::string_view payload, bool fin) {
  std::string out;
  append_frame(out, opcode, payload, fin);
  return out;
}

std::string close_payload(std::uint16_t code, std::string_view reason) {
  std::string out;
  out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xff);
  out += reason;
  return out;
}

std::uint16_t close_code(std::string_view payload) {
  if (payload.size() < 2) return 0;
  // Without the unsigned casts, a low byte of 0x80 or more would be sign-extended where char is
  // signed and overwrite the high byte.
  return static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                    static_cast<unsigned char>(payload[1]));
}

}  // namespace peer
