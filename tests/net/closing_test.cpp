// Closes the client did not begin by close(): a frame it rejects, a message over its cap, a
// close from the server. The server then keeps the connection open, as a broken or hostile
// one may; the read must fail at once all the same, not when the server lets go.
#include <chrono>
#include <optional>
#include <string>

#include <boost/beast/websocket/error.hpp>
#include <gtest/gtest.h>

#include "net/ws_client.hpp"
#include "support/hold.hpp"
#include "support/ws_peer.hpp"

namespace {

using namespace std::chrono_literals;
namespace websocket = boost::beast::websocket;

// Far longer than the hold's guard (peer::Hold): a read that waits for the close wait, or for
// the server to hang up, is seen as a server released by its guard instead of by the test.
constexpr auto kLongCloseWait = 60s;

// Deadline and close wait are set far apart on purpose: dialling may take 10s, while a read that
// sat out the close wait would take 60s and so outlast the hold.
net::DialConfig holding_config() {
  net::DialConfig config;
  config.deadline = 10s;
  config.close_wait = kLongCloseWait;
  // Reports each name asked for as unset, so settings of the machine running the tests cannot
  // change how the client dials.
  config.env = [](const std::string&) { return std::optional<std::string>(); };
  return config;
}

using peer::Hold;

// A server frame with the first header byte given whole (FIN, RSV bits, opcode), masked on
// request, which no server may do.
std::string raw_frame(unsigned char first, std::string_view payload, bool masked = false) {
  // The helper gets just the low four bits, the opcode, and lays out the length and payload. The
  // first byte is then overwritten whole, which is how RSV bits get in: 0xC1 is built as opcode 1
  // and goes out as FIN, RSV1 and opcode 1.
  std::string out = peer::frame(first & 0x0f, payload);
  out[0] = static_cast<char>(first);
  if (!masked) return out;
  // The top bit of the second byte is the mask flag; the low seven bits hold the length and must
  // stay as they are.
  out[1] = static_cast<char>(out[1] | 0x80);
  const std::string key = "\x11\x22\x33\x44";
  // Measured instead of assumed to be 2, since longer payloads have longer headers. The key
  // belongs between header and payload: "hello" gives 2 header bytes, 4 key bytes and 5 masked
  // bytes.
  const std::size_t head = out.size() - payload.size();
  std::string body(payload);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ key[i % 4]);
  return out.substr(0, head) + key + body;
}

// Asks the library for its wording, so the expected text follows the library in use.
std::string library_text(websocket::error e) { return make_error_code(e).message(); }

struct Rejected {
  const char* name;
  std::string bytes;
  std::string text;          // the read's error
  std::uint16_t close_code;  // in the client's close frame
};

// The expected close codes fall into three groups: 1007 for a text message that is not UTF-8, 1009
// for a message over the cap, 1002 for the other violations. A close reason that is not UTF-8
// belongs to the last group, not to 1007.
std::vector<Rejected> rejected_cases() {
  using E = websocket::error;
  // One byte past the 125 a control frame may carry.
  const std::string ping_126(126, 'p');
  return {
      {"text not UTF-8", peer::frame(1, "ok\xff\xfe"), library_text(E::bad_frame_payload), 1007},
      {"close of one byte", peer::frame(8, "x"), library_text(E::bad_close_size), 1002},
      {"close with a reserved code", peer::frame(8, peer::close_payload(1004)),
       library_text(E::bad_close_code), 1002},
      {"close reason not UTF-8", peer::frame(8, peer::close_payload(1000, "\xff")),
       library_text(E::bad_close_payload), 1002},
      {"reserved data opcode", raw_frame(0x83, "x"), library_text(E::bad_opcode), 1002},
      {"reserved control opcode", raw_frame(0x8B, "x"), library_text(E::bad_opcode), 1002},
      {"compressed frame (RSV1)", raw_frame(0xC1, "x"), library_text(E::bad_reserved_bits), 1002},
      {"RSV2", raw_frame(0xA1, "x"), library_text(E::bad_reserved_bits), 1002},
      {"RSV3", raw_frame(0x91, "x"), library_text(E::bad_reserved_bits), 1002},
      {"masked frame", raw_frame(0x81, "hello", true), library_text(E::bad_masked_frame), 1002},
      {"control frame over 125 bytes", peer::frame(9, ping_126), library_text(E::bad_control_size), 1002},
      {"fragmented control frame", peer::frame(9, "p", false), library_text(E::bad_control_fragment), 1002},
      {"stray continuation", peer::frame(0, "x"), library_text(E::bad_continuation), 1002},
      {"new message inside a fragmented one", peer::frame(1, "a", false) + peer::frame(1, "b"),
       library_text(E::bad_data_frame), 1002},
      {"message over the cap", peer::frame(2, std::string((1u << 20) + 1, 'x')),
       library_text(E::message_too_big), 1009},
  };
}

TEST(Closing, ARejectedFrameFailsTheReadWhileTheServerHoldsTheConnection) {
  for (const auto& c : rejected_cases()) {
    // Declared outside the block because the server's handler uses them by reference, and the
    // results are checked after client and server are gone.
    Hold hold;
    bool released_by_test = false;
    std::optional<peer::Frame> answer;
    {
      peer::RawServer server([&](int fd) {
        peer::accept_upgrade(fd);
        peer::send_all(fd, c.bytes);
        // Takes the client's close frame before holding, so the client has answered while the
        // connection is still open.
        answer = peer::read_frame(fd);
        released_by_test = hold.wait();
      });
      net::Error err;
      auto client = net::WsClient::dial("127.0.0.1", server.port(), holding_config(), err);
      ASSERT_TRUE(client) << err.text;
      std::string message;
      EXPECT_EQ(client->read(message).text, c.text) << c.name;
      // The failure is lasting: a later read, and a write too, report the first error again.
      EXPECT_EQ(client->read(message).text, c.text) << c.name << ": again";
      EXPECT_EQ(client->write_text("anyone there?").text, c.text) << c.name;
      // Reached once the three calls have returned. Had one of them waited for the server, the
      // guard would have ended the hold first and left released_by_test false.
      hold.release();
    }
    EXPECT_TRUE(released_by_test) << c.name << ": the read waited for the server to hang up";
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->opcode, 8) << c.name;
    // A client must mask the frames it sends, its close frame included.
    EXPECT_TRUE(answer->masked) << c.name;
    EXPECT_EQ(peer::close_code(answer->payload), c.close_code) << c.name;
  }
}

TEST(Closing, ACloseFromTheServerFailsReadAndWriteAtOnceWhileItHoldsTheConnection) {
  struct Case {
    std::string payload;
    std::string text;
  };
  const Case cases[] = {
      {peer::close_payload(1000, "bye"), "websocket: close 1000 (normal): bye"},
      {peer::close_payload(1001), "websocket: close 1001 (going away)"},
      {"", "websocket: close 1005 (no status)"},
  };
  for (const auto& c : cases) {
    Hold hold;
    bool released_by_test = false;
    std::optional<peer::Frame> answer;
    std::optional<peer::Frame> after_answer;
    {
      peer::RawServer server([&](int fd) {
        peer::accept_upgrade(fd);
        peer::send_all(fd, peer::frame(8, c.payload));
        answer = peer::read_frame(fd);
        released_by_test = hold.wait();
        // Runs after the release, by which time the refused "a poll" would have been on the wire
        // had it been sent.
        after_answer = peer::read_frame(fd);  // nothing: the client sends no more
      });
      net::Error err;
      auto client = net::WsClient::dial("127.0.0.1", server.port(), holding_config(), err);
      ASSERT_TRUE(client) << err.text;
      std::string message;
      EXPECT_EQ(client->read(message).text, c.text);
      EXPECT_EQ(client->write_text("a poll").text, c.text);
      hold.release();
    }
    EXPECT_TRUE(released_by_test) << c.text << ": read or write waited for the server to hang up";
    ASSERT_TRUE(answer) << c.text;
    EXPECT_EQ(answer->opcode, 8);
    // The message operands are evaluated on failure alone, so the empty optional is not
    // dereferenced when the check passes.
    EXPECT_FALSE(after_answer) << c.text << ": a frame after the close, opcode " << after_answer->opcode;
  }
}

// The cap a client has unless told otherwise.
TEST(Closing, TheDefaultCapIsOneMebibyte) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t size;  // of the message read; 0 when the read fails
  };
  constexpr std::size_t kMiB = 1u << 20;
  // The fragmented cases show that the cap counts the whole message: two halves of 524288 bytes
  // just fit, and one more byte fails although each frame is far below the cap.
  const Case cases[] = {
      {"at the cap", peer::frame(2, std::string(kMiB, 'x')), kMiB},
      {"at the cap in fragments",
       peer::frame(1, std::string(kMiB / 2, 'x'), false) + peer::frame(0, std::string(kMiB / 2, 'y')), kMiB},
      {"one byte over", peer::frame(2, std::string(kMiB + 1, 'x')), 0},
      {"one byte over in fragments",
       peer::frame(1, std::string(kMiB / 2, 'x'), false) + peer::frame(0, std::string(kMiB / 2 + 1, 'y')), 0},
  };
  for (const auto& c : cases) {
    std::optional<peer::Frame> answer;
    {
      peer::RawServer server([&](int fd) {
        peer::accept_upgrade(fd);
        peer::send_all(fd, c.bytes);
        answer = peer::read_frame(fd);
      });
      // No cap is set here, so the client's default is what gets tested.
      net::DialConfig config;
      config.env = [](const std::string&) { return std::optional<std::string>(); };
      net::Error err;
      auto client = net::WsClient::dial("127.0.0.1", server.port(), config, err);
      ASSERT_TRUE(client) << err.text;
      std::string message;
      const net::Error read_err = client->read(message);
      if (c.size) {
        EXPECT_FALSE(read_err) << c.name << ": " << read_err.text;
        EXPECT_EQ(message.size(), c.size) << c.name;
      } else {
        EXPECT_EQ(read_err.text, library_text(websocket::error::message_too_big)) << c.name;
      }
      // For a message that fits, this close is what the server's read_frame is waiting for.
      client->close();
    }
    // Only the cases over the cap have a close code to check; in the others the client closed of
    // its own accord.
    if (!c.size) {
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(peer::close_code(answer->payload), 1009) << c.name;
    }
  }
}

}  // namespace
