// The codec is the server side every test and benchmark meets a client with: a slip here
// would pass or fail the client for the wrong reason.
#include "support/ws_codec.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// A frame as a client sends it, masked.
std::string masked_frame(int opcode, const std::string& payload, bool fin) {
  std::string bytes = peer::frame(opcode, payload, fin);
  // The frame comes unmasked, so payload_at is also the place where the mask has to be inserted.
  const auto head = peer::parse_head(bytes);
  const std::array<unsigned char, 4> mask{0x12, 0x34, 0x56, 0x78};
  std::string out = bytes.substr(0, head->payload_at);
  // Sets only the mask bit; the length or marker in the other seven bits stays as it was.
  out[1] = static_cast<char>(out[1] | 0x80);
  out.append(reinterpret_cast<const char*>(mask.data()), 4);
  std::string body = payload;
  peer::unmask(body, mask);  // the same XOR masks
  return out + body;
}

// The sizes sit on both sides of each change of length form, 125 to 126 and 65535 to 65536. Even
// sizes are sent as final frames and odd ones as not final, so both values of fin are covered.
TEST(WsCodec, FramesEveryLengthFormAndReadsThemBackMaskedOrNot) {
  for (const std::size_t size : {0u, 1u, 125u, 126u, 127u, 65535u, 65536u, 70000u}) {
    const std::string payload(size, 'x');
    const std::string plain = peer::frame(peer::kText, payload, size % 2 == 0);
    // Worked out apart from the codec: 126 bytes of payload need 2 + 2 + 126 = 130 in all, and
    // 70000 need 2 + 8 + 70000.
    const std::size_t length_bytes = size < 126 ? 0 : size <= 0xffff ? 2 : 8;
    EXPECT_EQ(plain.size(), 2 + length_bytes + size) << size;
    for (const bool masked : {false, true}) {
      const std::string bytes = masked ? masked_frame(peer::kText, payload, size % 2 == 0) : plain;
      // The extra bytes stand for the start of a following frame and must be all that is left
      // after the take.
      std::string buffer = bytes + "next";
      // One byte short of the whole frame is nothing yet.
      std::string cut = bytes.substr(0, bytes.size() - 1);
      // For the empty unmasked payload the cut leaves a single byte, so here the head itself is
      // incomplete.
      EXPECT_FALSE(peer::take_frame(cut)) << size;
      const auto f = peer::take_frame(buffer);
      ASSERT_TRUE(f) << size;
      EXPECT_EQ(f->payload, payload) << size;
      EXPECT_EQ(f->opcode, peer::kText);
      EXPECT_EQ(f->fin, size % 2 == 0);
      EXPECT_EQ(f->masked, masked);
      EXPECT_EQ(buffer, "next") << size;
    }
  }
}

TEST(WsCodec, UnmasksWithTheClientsKey) {
  std::string bytes = masked_frame(peer::kPing, "Hello", true);
  // Two head bytes and four mask bytes come before the payload. 'H' is 0x48, and 0x48 ^ 0x12 =
  // 0x5a; the fifth letter starts the mask over, so 'o' gives 0x6f ^ 0x12 = 0x7d.
  EXPECT_EQ(bytes.substr(6), std::string("\x5a\x51\x3a\x14\x7d", 5));
  EXPECT_EQ(peer::take_frame(bytes)->payload, "Hello");
}

TEST(WsCodec, AnswersTheOpeningRequestAsAsked) {
  const std::string request =
      "GET / HTTP/1.1\r\nHost: x\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  EXPECT_EQ(peer::header_size(request), request.size());
  // Losing the last byte breaks the blank line, so the header counts as incomplete.
  EXPECT_EQ(peer::header_size(request.substr(0, request.size() - 1)), 0u);
  struct Case {
    const char* name;
    peer::Answer answer;
    std::string reply;
  };
  const std::string head = "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  // The accept value RFC 6455 gives for this sample key, so the expectation does not come from the
  // code under test.
  const std::string right = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
  const Case cases[] = {
      {"right", {}, "HTTP/1.1 101 Switching Protocols" + head + right + "\r\n"},
      {"status", peer::Answer::status("HTTP/1.1 200 OK"),
       "HTTP/1.1 200 OK" + head + right + "Content-Length: 0\r\n\r\n"},
      {"missing accept", peer::Answer::with_accept(peer::Answer::Accept::Missing),
       "HTTP/1.1 101 Switching Protocols" + head + "\r\n"},
      {"extra header", peer::Answer::with_headers("X-One: 1\r\n"),
       "HTTP/1.1 101 Switching Protocols" + head + right + "X-One: 1\r\n\r\n"},
      {"none", peer::Answer::none(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(peer::upgrade_reply(request, c.answer), c.reply) << c.name;
  const std::string wrong = peer::upgrade_reply(request, peer::Answer::with_accept(peer::Answer::Accept::Wrong));
  EXPECT_EQ(wrong.find(right), std::string::npos);
  EXPECT_NE(wrong.find("Sec-WebSocket-Accept: "), std::string::npos);
  // Equal size shows that a character was swapped, here the leading 's' for 'A', and nothing was
  // dropped.
  EXPECT_EQ(wrong.size(), peer::upgrade_reply(request).size());
  // A key no sound client sends gets no value rather than an assertion inside Beast.
  EXPECT_EQ(peer::accept_value(std::string(25, 'k')), "");
}

TEST(WsCodec, CloseCodes) {
  EXPECT_EQ(peer::close_payload(1001, "bye"), std::string("\x03\xe9") + "bye");
  // 4000 is 0x0fa0, whose low byte has its top bit set and so would expose a sign extension in
  // close_code().
  EXPECT_EQ(peer::close_code(peer::close_payload(4000)), 4000);
  EXPECT_EQ(peer::close_code(""), 0);
}

}  // namespace
