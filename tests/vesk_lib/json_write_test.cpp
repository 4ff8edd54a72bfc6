/*
 * Pins the exact bytes that write_json and to_json produce for session commands and results, down
 * to the closing newline. The first tests cover commands and text escaping, the later ones cover
 * results, null or omitted parts, and numbers inside a debug value. Expected texts carry "@"
 * wherever an all-zero UUID belongs, and nils fills it in before the comparison. Number output is
 * checked on its own by driving the Sink directly and comparing with std::to_chars.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>

#include <boost/json/parse.hpp>

#include "fixtures.hpp"
#include "vesk_lib/json_write.hpp"
#include "vesk_lib/session.hpp"

namespace vesk {
namespace {

using testing::fixture;
using testing::nils;

// Dereferences the parse result without testing it, so it suits only literals known to parse. The
// two constants below run it during static initialisation, before any test.
Uuid id(std::string_view text) { return *parse_uuid(text); }

const Uuid kPlayer = id("79c8c292-6b94-45b5-b498-82321e35049e");
const Uuid kMatch = id("eb7a7995-9588-432d-8242-aadbc8f429a4");

TEST(WriteCommand, ClientMessagesComeOutByteForByte) {
  struct Case {
    SessionCommand command;
    std::string json;
  };
  // A nil match id is still written out as zeros, while an empty fourth member drops the
  // "game_command" key altogether. The newline sits in an ordinary literal because a raw string
  // would keep the backslash and the n as two characters.
  const Case cases[] = {
      {{kPlayer, kMatch, "poll", {}},
       R"({"player_id":"79c8c292-6b94-45b5-b498-82321e35049e",)"
       R"("match_id":"eb7a7995-9588-432d-8242-aadbc8f429a4","command":"poll"})"
       "\n"},
      {{kPlayer, Uuid{}, "query", {}},
       R"({"player_id":"79c8c292-6b94-45b5-b498-82321e35049e",)"
       R"("match_id":"00000000-0000-0000-0000-000000000000","command":"query"})"
       "\n"},
      {{kPlayer, kMatch, "play", Command{1, "a", "attack 0 1"}},
       R"({"player_id":"79c8c292-6b94-45b5-b498-82321e35049e",)"
       R"("match_id":"eb7a7995-9588-432d-8242-aadbc8f429a4","command":"play",)"
       R"("game_command":{"player_id":1,"type":"a","cmd":"attack 0 1"}})"
       "\n"},
      {{kPlayer, kMatch, "play", Command{-2, "s", "g"}},
       R"({"player_id":"79c8c292-6b94-45b5-b498-82321e35049e",)"
       R"("match_id":"eb7a7995-9588-432d-8242-aadbc8f429a4","command":"play",)"
       R"("game_command":{"player_id":-2,"type":"s","cmd":"g"}})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(to_json(c.command), c.json);
  }
}

TEST(WriteCommand, AppendsToWhatIsThere) {
  // The text already in out must survive: write_json adds to the string and does not clear it.
  std::string out = "keep";
  write_json(out, SessionCommand{{}, {}, "leave", {}});
  EXPECT_EQ(out, nils(R"(keep{"player_id":"@","match_id":"@","command":"leave"})"
                      "\n"));
}

TEST(WriteCommand, EscapesTextInThisDialect) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain text 123", R"("plain text 123")"},
      {"<a> & b", R"("\u003ca\u003e \u0026 b")"},
      {"\"quoted\" back\\slash", R"("\"quoted\" back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f\v", R"("\u0008\u000c\u000b")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f~ /'", "\"\x7f~ /'\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", R"("a\u2028b\u2029c")"},
      {"\xff", R"("\ufffd")"},
      {"x\xe2\x82y", R"("x\ufffd\ufffdy")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // nils is applied to the ids only, so it cannot alter the case's own text. That text is sent
    // through both type and cmd, which must escape alike.
    std::string want = nils(R"({"player_id":"@","match_id":"@","command":"play",)") +
                       R"("game_command":{"player_id":0,"type":)" + c.json +
                       R"(,"cmd":)" + c.json + "}}\n";
    EXPECT_EQ(to_json(SessionCommand{{}, {}, "play", Command{0, c.text, c.text}}), want);
  }
}

// Long texts are escaped in pieces; nothing may be lost or doubled where the pieces meet.
TEST(WriteCommand, EscapesLongTexts) {
  struct Case {
    std::string unit;
    std::string escaped;
  };
  // The units mix escapes that grow with characters of several bytes. "<" grows from 1 byte to 6,
  // so 3000 of them become 18000 bytes, and the 5-byte emoji-and-x unit lets a cut fall inside a
  // character.
  const Case units[] = {{"<", "\\u003c"}, {"ab", "ab"}, {"\xc3\xa9", "\xc3\xa9"},
                        {"\xff", "\\ufffd"}, {"\xf0\x9f\x98\x80x", "\xf0\x9f\x98\x80x"},
                        {"\n<\xe2\x80\xa8", "\\n\\u003c\\u2028"}};
  for (const auto& u : units) {
    for (std::size_t count : {1u, 79u, 80u, 81u, 500u, 3000u}) {
      SCOPED_TRACE(u.escaped + " x " + std::to_string(count));
      std::string text, want;
      for (std::size_t i = 0; i < count; ++i) {
        text += u.unit;
        want += u.escaped;
      }
      std::string out;
      // The long text goes in as the command name, so no game command is needed around it.
      write_json(out, SessionCommand{{}, {}, text, {}});
      EXPECT_EQ(out, nils(R"({"player_id":"@","match_id":"@","command":")") + want + "\"}\n");
    }
  }
}

TEST(WriteResult, ServerMessagesRoundTripByteForByte) {
  for (const char* name : {"state_full.json", "small.json"}) {
    SCOPED_TRACE(name);
    std::string bytes = fixture(name);
    ASSERT_FALSE(bytes.empty());
    // The writer ends a message with a newline, so a fixture stored without one is given it before
    // the bytes are compared.
    if (bytes.back() != '\n') bytes += '\n';
    auto read = read_session_command_result(bytes);
    ASSERT_TRUE(read) << read.error();
    // Equal bytes mean that key order, nulls and number forms all survive reading and writing,
    // which a comparison of the parsed values would not show.
    EXPECT_EQ(to_json(*read), bytes);
  }
}

TEST(WriteResult, AbsentPartsAreNullOrLeftOut) {
  Card sick;
  sick.Type = 1;
  sick.Power = 3;
  sick.Sick = true;
  // The second entry is absent on purpose: it must hold its place in the list as null.
  sick.Effects = std::vector<Ref<Effect>>{Effect{kPlayer, kMatch, 7}, std::nullopt};
  GameView view;
  // A board that is present but empty writes four nulls for each side, and the card set below must
  // land in the second place of its row.
  view.Board = Board{};
  view.Board->Scourge[1] = sick;
  // Three kinds of absence meet here: the missing player is written as null, the deck without a
  // list becomes {"cards":null}, and the null debug pointer leaves its key out.
  CommandResult result{2, "s", view, Deck{}, nullptr};
  std::string want = nils(
      R"({"player_id":"@","match_id":"@","result":"played","game_result":{"player_id":2,)"
      R"("result_type":"s","state_result":{"board":{"sentinal":[null,null,null,null],)"
      R"("scourge":[null,{"type":1,"base_power":0,"power":3,"id":"@","sick":true,)"
      R"("counters":0,"owner":0,"position":0,"spell":false,"effects":[{"Owner":)"
      R"("79c8c292-6b94-45b5-b498-82321e35049e","Target":)"
      R"("eb7a7995-9588-432d-8242-aadbc8f429a4","ID":7},null]},null,null]},"player":null,)"
      R"("deck_size":0,"enemy_life":0,"enemy_deck_size":0,"enemy_hand_size":0,)"
      R"("current_turn":0,"can_draw":false,"has_drawn":false,"game_status":0},)"
      R"("action_result":{"cards":null}}})"
      "\n");
  EXPECT_EQ(to_json(SessionCommandResult{{}, {}, "played", result}), want);
  // Without a game result the whole "game_result" key goes, rather than being written as null.
  EXPECT_EQ(to_json(SessionCommandResult{{}, {}, "update", {}}),
            nils(R"({"player_id":"@","match_id":"@","result":"update"})"
                 "\n"));
}

TEST(WriteResult, DebugValueInThisDialect) {
  struct Case {
    std::string value;
    std::string json;
  };
  // Plain digits run from 0.000001 up to just below 1e21; outside that range an exponent is used,
  // written 1e+21 or 1e-7 without a padding zero. The first case also keeps "b" ahead of "a" and
  // holds 2^64-1, which no signed 64-bit integer can.
  const Case cases[] = {
      {R"({"b":[1,-2,18446744073709551615,true,null],"a":"<&>"})",
       R"({"b":[1,-2,18446744073709551615,true,null],"a":"\u003c\u0026\u003e"})"},
      {"[0.5,-1.25,1e21,1e20,0.000001,1e-7,123456789.125,-0.0]",
       "[0.5,-1.25,1e+21,100000000000000000000,0.000001,1e-7,123456789.125,-0]"},
      {R"("\u2028")", R"("\u2028")"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    CommandResult result{0, "d", {}, {}, std::make_shared<boost::json::value>(boost::json::parse(c.value))};
    EXPECT_EQ(to_json(SessionCommandResult{{}, {}, "played", result}),
              nils(R"({"player_id":"@","match_id":"@","result":"played","game_result":)"
                   R"({"player_id":0,"result_type":"d","debug_result":)") +
                  c.json + "}}\n");
  }
}

// The forms the writer promises, as the C++ runtime's to_chars gives them.
std::string runtime_number(double v) {
  const double a = std::fabs(v);
  // Zero lies below 1e-6 but must come out as plain 0, so it is excluded from the exponent form.
  const bool exp_form = a != 0 && (a < 1e-6 || a >= 1e21);
  // Values in fixed form are below 1e21 and so have at most 21 digits before the point; 400 bytes
  // cannot run out, and the error code is not looked at.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, exp_form ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(res.ptr - buf);
  // to_chars pads the exponent to two digits: 1e-07 has n = 5, its last digit moves over the 0,
  // and n = 4 leaves 1e-7. Positive exponents start at 21 here and so have no padding to remove.
  if (exp_form && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  return std::string(buf, n);
}

std::string written_number(double v) {
  std::string out;
  json_write::Sink sink(out);
  json_write::any(sink, boost::json::value(v));
  // finish comes before out is read, so that the Sink has handed over all it was given.
  sink.finish();
  return out;
}

TEST(WriteResult, DebugNumbersAsTheRuntimeWritesThem) {
  // Both sides of each switch between plain and exponent form are here, with the smallest
  // subnormal, the largest double and the neighbours of 2^53, where doubles stop holding every
  // integer.
  std::vector<double> values = {0.0, -0.0, 1.0, 0.1, 1e-6, 9.999999999999999e-7, 1e21, 9.999999999999999e20,
                                5e-324, 1.7976931348623157e308, 9007199254740992.0, 9007199254740991.0,
                                9007199254740993.0 * 4, 123456789012345678.0, 1.2345678901234567e20, 0.30000000000000004};
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(std::bit_cast<double>(random()));  // every exponent
    // Shifting by 11 leaves 53 bits, which a double holds exactly, so ldexp alone sets the scale.
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 90)));  // near 1
    values.push_back(static_cast<double>(random() % 100000000) / 1000);  // few digits
  }
  int wrong = 0;
  for (double v : values) {
    // Random bit patterns include infinities and NaNs, which JSON numbers cannot express.
    if (!std::isfinite(v)) continue;
    // The && counts mismatches only, and reports stop after five while the count goes on.
    if (written_number(v) != runtime_number(v) && ++wrong <= 5)
      ADD_FAILURE() << std::hexfloat << v << ": " << written_number(v) << " against " << runtime_number(v);
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vesk
