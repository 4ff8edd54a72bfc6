/*
 * Reads JSON messages through read_session_command_result and read_session_command and checks
 * either what was filled in or the exact error text. Most tests are tables: a loop feeds each
 * input to the reader, then compares the whole message written back by to_json, or a short text
 * form of a board or hand. Comparing whole messages also catches a field that should have stayed
 * empty. The later tests cover state that could outlive one read: they follow a failed or very
 * deep message with a good one on the same thread, and run reads on threads with a chosen stack
 * size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <pthread.h>

#include "fixtures.hpp"
#include "vesk_lib/session.hpp"

namespace vesk {
namespace {

using testing::fixture;
using testing::nils;

// A whole message as the writer puts it, for comparing everything that was read.
std::string message(const std::string& result, const std::string& rest = "") {
  // The trailing newline belongs to the expected text because to_json ends its output with one.
  // Only the fixed head goes through nils here, so an "@" inside rest is still unreplaced when
  // this returns. The result argument must already be in its escaped, written form, since it is
  // pasted between the quotes as it is.
  return nils(R"({"player_id":"@","match_id":"@","result":")") + result + "\"" + rest + "}\n";
}

// The leading comma lets this be passed as the rest argument of message, straight after the
// closing quote of result. With an empty rest the key is missing altogether, which is how a null
// game_result is expected to be written.
std::string game_result(const std::string& body) { return R"(,"game_result":{)" + body + "}"; }

// Each input must be accepted, and the comparison covers the complete output, so a key that filled
// the wrong field fails as surely as one that filled none.
TEST(Read, MessagesAsWholes) {
  struct Case {
    std::string input;
    std::string want;
  };
  // player_id and result_type are written even when the input never set them, so every expected
  // record with only a debug value starts with this same head. debug_result, by contrast, appears
  // only when it holds something.
  const std::string kDebugHead = R"("player_id":0,"result_type":"","debug_result":)";
  const Case cases[] = {
      // Only the first value counts, whatever follows it.
      {"null", message("")},
      {"{}", message("")},
      {" \n\t{\"result\":\"a\"}  ", message("a")},
      {R"({"result":"a"} {"result":"b"})", message("a")},
      {R"({"result":"a"}}}garbage)", message("a")},
      {"null{", message("")},
      // Keys: exact, then without regard to case, Unicode simple folding included.
      {R"({"RESULT":"a"})", message("a")},
      {R"({"rEsUlT":"a"})", message("a")},
      {R"({"re\u017Fult":"a"})", message("a")},
      {"{\"re\xc5\xbfult\":\"a\"}", message("a")},
      {R"({"r\u00e9sult":"a"})", message("")},
      {R"({"result ":"a","resul":"b","results":"c"})", message("")},
      // Document order, the last key for a field winning.
      {R"({"result":"a","RESULT":"b"})", message("b")},
      {R"({"RESULT":"b","result":"a"})", message("a")},
      // null leaves text, numbers and UUIDs alone, and empties references.
      {R"({"result":"a","result":null})", message("a")},
      {R"({"player_id":"79C8C292-6B94-45B5-B498-82321E35049E","player_id":null,"result":null})",
       R"({"player_id":"79c8c292-6b94-45b5-b498-82321e35049e","match_id":")" +
           std::string(testing::kNil) + R"(","result":""})" "\n"},
      {R"({"game_result":null})", message("")},
      {R"({"game_result":{"player_id":5},"game_result":null})", message("")},
      {R"({"game_result":{"player_id":5,"result_type":null}})",
       message("", game_result(R"("player_id":5,"result_type":"")"))},
      // A record met twice is filled again, keeping what the second leaves out.
      {R"({"game_result":{"player_id":5},"game_result":{"result_type":"s"}})",
       message("", game_result(R"("player_id":5,"result_type":"s")"))},
      // Unknown keys are read and dropped, whatever they hold.
      {R"({"x":{"y":[1,{"z":null}],"result":"no"},"result":"a","z":[[[1.5e999]]],"n":1.5})",
       message("a")},
      // UUID forms.
      {R"({"match_id":"EB7A79959588432D8242AADBC8F429A4"})",
       nils(R"({"player_id":"@","match_id":"eb7a7995-9588-432d-8242-aadbc8f429a4","result":""})"
            "\n")},
      {R"({"MATCH_ID":"{eb7a7995-9588-432d-8242-aadbc8f429a4}"})",
       nils(R"({"player_id":"@","match_id":"eb7a7995-9588-432d-8242-aadbc8f429a4","result":""})"
            "\n")},
      {R"({"match_id":"urn:UUID:eb7a7995-9588-432d-8242-aadbc8f429a4"})",
       nils(R"({"player_id":"@","match_id":"eb7a7995-9588-432d-8242-aadbc8f429a4","result":""})"
            "\n")},
      // Text: escapes decoded, each invalid UTF-8 byte replaced by U+FFFD.
      {R"({"result":"\u003c\n\ud83d\ude00\/"})", message("\\u003c\\n\xf0\x9f\x98\x80/")},
      {"{\"result\":\"a\xff" "b\xe2\x82\"}", message("a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd")},
      // Half a surrogate pair, escaped on its own, is U+FFFD too.
      {R"({"result":"\ud800"})", message("\xef\xbf\xbd")},
      {R"({"result":"a\udc00b"})", message("a\xef\xbf\xbd" "b")},
      {R"({"result":"\ud800\u0041"})", message("\xef\xbf\xbd" "A")},
      {R"({"result":"\ud800\ud800\udc00"})", message("\xef\xbf\xbd\xf0\x90\x80\x80")},
      {R"({"result":"\uD83D\uDE00\udbff"})", message("\xf0\x9f\x98\x80\xef\xbf\xbd")},
      {R"({"result":"\\ud800"})", message("\\\\ud800")},
      {R"({"\udfff":"x","result":"a","z":"\ud800"})", message("a")},
      {R"({"game_result":{"debug_result":["\udead"]}})",
       message("", game_result(kDebugHead + "[\"\xef\xbf\xbd\"]"))},
      // Integers.
      {R"({"game_result":{"player_id":-0}})", message("", game_result(R"("player_id":0,"result_type":"")"))},
      {R"({"game_result":{"player_id":9223372036854775807}})",
       message("", game_result(R"("player_id":9223372036854775807,"result_type":"")"))},
      {R"({"game_result":{"player_id":-9223372036854775808}})",
       message("", game_result(R"("player_id":-9223372036854775808,"result_type":"")"))},
      // Debug values are kept whole, whatever they are.
      {R"({"game_result":{"debug_result":{"k":[1,"x",null,true,{"n":1.5}],"u":18446744073709551615}}})",
       message("", game_result(kDebugHead + R"({"k":[1,"x",null,true,{"n":1.5}],"u":18446744073709551615})"))},
      {R"({"game_result":{"debug_result":"s"}})", message("", game_result(kDebugHead + R"("s")"))},
      {R"({"game_result":{"debug_result":-7}})", message("", game_result(kDebugHead + "-7"))},
      {R"({"game_result":{"debug_result":false}})", message("", game_result(kDebugHead + "false"))},
      {R"({"game_result":{"debug_result":[[],{}]}})", message("", game_result(kDebugHead + "[[],{}]"))},
      {R"({"game_result":{"debug_result":[1],"DEBUG_RESULT":{"a":2}}})",
       message("", game_result(kDebugHead + R"({"a":2})"))},
      {R"({"game_result":{"debug_result":[1],"debug_result":null}})",
       message("", game_result(R"("player_id":0,"result_type":"")"))},
      {"{\"game_result\":{\"debug_result\":{\"\xff\":\"\xfe\"}}}",
       message("", game_result(kDebugHead + "{\"\xef\xbf\xbd\":\"\xef\xbf\xbd\"}"))},
      // Actions.
      {R"({"game_result":{"action_result":{"cards":[{"type":1,"power":3,"sick":true},null]}}})",
       message("", game_result(
                       R"("player_id":0,"result_type":"","action_result":{"cards":[{"type":1,)"
                       R"("base_power":0,"power":3,"id":"@","sick":true,"counters":0,"owner":0,)"
                       R"("position":0,"spell":false,"effects":null},null]})"))},
      {R"({"game_result":{"action_result":{"cards":[]}}})",
       message("", game_result(R"("player_id":0,"result_type":"","action_result":{"cards":[]})"))},
      {R"({"game_result":{"action_result":{"cards":null}}})",
       message("", game_result(R"("player_id":0,"result_type":"","action_result":{"cards":null})"))},
      {R"({"game_result":{"action_result":{}}})",
       message("", game_result(R"("player_id":0,"result_type":"","action_result":{"cards":null})"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto read = read_session_command_result(c.input);
    ASSERT_TRUE(read) << read.error();
    // nils runs over the whole expected text a second time because message only treats its own
    // head; the card case carries an "@" for its id in the part passed as rest.
    EXPECT_EQ(to_json(*read), nils(c.want));
  }
}

// Error texts are compared exactly, so changing any wording in the reader means changing this
// table. A message names the field by its own spelling, not the one in the input: "RESULT" is
// reported as "result" and "HAS_DRAWN" as "has_drawn".
TEST(Read, FailuresAndTheirTexts) {
  struct Case {
    std::string input;
    std::string error;
  };
  // Opens two objects and stops before the state result, so each case using it supplies the view
  // and then two more closing braces.
  const std::string kIn = R"({"game_result":{"state_result":)";
  // An integer field refuses any number written with a fraction or exponent, even a whole one such
  // as 1.0 or 1e2, and quotes it as it was written. The accepted range is that of a signed 64-bit
  // integer, so 9223372036854775808 is one too large. A UUID's length is counted after invalid
  // bytes are replaced: the single byte ff turns into the three bytes of U+FFFD, hence length 3.
  // The "urn:uuid;" case has the right length for a urn form, so it gets as far as the prefix
  // check.
  const Case cases[] = {
      {"", "incomplete JSON"},
      {"   ", "incomplete JSON"},
      {" \r\n\t", "incomplete JSON"},
      {R"({"result":"a")", "incomplete JSON"},
      {R"({"result":)", "incomplete JSON"},
      {R"({"result":})", "syntax error"},
      {R"({result:"a"})", "syntax error"},
      {"[]", "json: cannot unmarshal array into SessionCommandResult"},
      {"\"x\"", "json: cannot unmarshal string into SessionCommandResult"},
      {"-0", "json: cannot unmarshal number into SessionCommandResult"},
      {"true", "json: cannot unmarshal bool into SessionCommandResult"},
      {R"({"result":1})", R"(json: cannot unmarshal number into text field "result")"},
      {R"({"RESULT":false})", R"(json: cannot unmarshal bool into text field "result")"},
      {R"({"result":{}})", R"(json: cannot unmarshal object into text field "result")"},
      {R"({"result":["a"]})", R"(json: cannot unmarshal array into text field "result")"},
      {R"({"player_id":1})", R"(json: cannot unmarshal number into UUID field "player_id")"},
      {R"({"player_id":"x"})", "invalid UUID length: 1"},
      {R"({"match_id":"eb7a7995-9588-432d-8242-aadbc8f429aZ"})", "invalid UUID format"},
      {R"({"match_id":"urn:uuid;eb7a7995-9588-432d-8242-aadbc8f429a4"})",
       R"(invalid urn prefix: "urn:uuid;")"},
      {"{\"match_id\":\"\xff\"}", "invalid UUID length: 3"},
      {R"({"game_result":[]})", R"(json: cannot unmarshal array into CommandResult field "game_result")"},
      {R"({"game_result":"x"})", R"(json: cannot unmarshal string into CommandResult field "game_result")"},
      {R"({"game_result":{"player_id":"1"}})", R"(json: cannot unmarshal string into integer field "player_id")"},
      {R"({"game_result":{"player_id":1.5}})", R"(json: cannot unmarshal number 1.5 into integer field "player_id")"},
      {R"({"game_result":{"player_id":1.0}})", R"(json: cannot unmarshal number 1.0 into integer field "player_id")"},
      {R"({"game_result":{"player_id":1e2}})", R"(json: cannot unmarshal number 1e2 into integer field "player_id")"},
      {R"({"game_result":{"player_id":-1E+2}})", R"(json: cannot unmarshal number -1E+2 into integer field "player_id")"},
      {R"({"game_result":{"player_id":9223372036854775808}})",
       R"(json: cannot unmarshal number 9223372036854775808 into integer field "player_id")"},
      {R"({"game_result":{"player_id":-9223372036854775809}})",
       R"(json: cannot unmarshal number -9223372036854775809 into integer field "player_id")"},
      {R"({"game_result":{"player_id":184467440737095516160}})",
       R"(json: cannot unmarshal number 184467440737095516160 into integer field "player_id")"},
      {R"({"game_result":{"debug_result":1E400}})", R"(json: cannot unmarshal number 1E400 into debug field "debug_result")"},
      {R"({"game_result":{"debug_result":{"a":[-1e999]}}})", R"(json: cannot unmarshal number -1e999 into debug field "debug_result")"},
      {R"({"game_result":{"state_result":[]}})", R"(json: cannot unmarshal array into GameView field "state_result")"},
      {kIn + R"({"can_draw":1}}})", R"(json: cannot unmarshal number into boolean field "can_draw")"},
      {kIn + R"({"HAS_DRAWN":"true"}}})", R"(json: cannot unmarshal string into boolean field "has_drawn")"},
      {kIn + R"({"board":{"sentinal":{}}}}})", R"(json: cannot unmarshal object into board row field "sentinal")"},
      {kIn + R"({"board":{"scourge":[null,1]}}}})", R"(json: cannot unmarshal number into Card item of "scourge")"},
      {kIn + R"({"player":{"hand":{}}}}})", R"(json: cannot unmarshal object into list field "hand")"},
      {kIn + R"({"player":{"hand":[true]}}}})", R"(json: cannot unmarshal bool into Card item of "hand")"},
      {kIn + R"({"player":{"hand":[{"effects":[{"ID":"x"}]}]}}}})",
       R"(json: cannot unmarshal string into integer field "ID")"},
      {kIn + R"({"player":{"hand":[{"effects":[[]]}]}}}})", R"(json: cannot unmarshal array into Effect item of "effects")"},
      {kIn + R"({"player":{"hand":[{"effects":[{"Owner":"bad"}]}]}}}})", "invalid UUID length: 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto read = read_session_command_result(c.input);
    // Stops this case at once if the read succeeded, since there is then no error text to compare.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

// The two rows of a board, each slot in its card form.
std::string rows(const GameView& view) {
  // A null or missing board is told apart from a board whose eight slots are all empty, which
  // prints as a line of <nil> marks.
  if (!view.Board) return "no board";
  const auto& a = view.Board->Sentinal;
  const auto& b = view.Board->Scourge;
  // A slot prints as a type mark, the power, then "*" for a sick card or a space for one that is
  // not. Type 1 with power 3 and sick gives "A3*", and a card from {} gives "V0 ". The trailing
  // space is therefore part of the expected strings.
  return formatv("%v|%v|%v|%v / %v|%v|%v|%v", a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]);
}

std::string hand(const GameView& view) {
  if (!view.Player) return "no player";
  // An absent hand and an empty one are different states: null or no key gives "absent", while []
  // gives a present list that prints as "[]". The player is checked first because the hand is
  // reached through it.
  if (!view.Player->Hand) return "absent";
  return formatv("%v", view.Player->Hand);
}

// Rows and hands follow different rules. A row has four fixed slots: missing ones stay empty, and
// items past the fourth are dropped without a type check, which is why "junk" and 7.5 cause no
// error. A hand takes the length of the list read.
TEST(Read, BoardRowsAndHands) {
  struct Case {
    std::string view;  // the state result
    std::function<std::string(const GameView&)> show;
    std::string want;
  };
  // When a list key repeats, cards already in place are filled again rather than replaced: a sick
  // card of power 2 followed by {"power":9} in the same slot gives "V9*". Slots or items beyond
  // the second list are cleared, so three cards followed by a list of one leave "[V4 ]". A later
  // null leaves a row as it was, but makes a hand absent.
  const Case cases[] = {
      {R"({"board":null})", rows, "no board"},
      {R"({"board":{}})", rows, "<nil>|<nil>|<nil>|<nil> / <nil>|<nil>|<nil>|<nil>"},
      {R"({"board":{"sentinal":null,"scourge":[]}})", rows,
       "<nil>|<nil>|<nil>|<nil> / <nil>|<nil>|<nil>|<nil>"},
      {R"({"board":{"sentinal":[{"power":1},null,{"type":1,"power":3,"sick":true}]}})", rows,
       "V1 |<nil>|A3*|<nil> / <nil>|<nil>|<nil>|<nil>"},
      {R"({"board":{"scourge":[{},{},{},{"type":-1},{"x":1},"junk",[1],7.5]}})", rows,
       "<nil>|<nil>|<nil>|<nil> / V0 |V0 |V0 | 0 "},
      {R"({"board":{"sentinal":[{},{},{},{}],"sentinal":[{"power":9}]}})", rows,
       "V9 |<nil>|<nil>|<nil> / <nil>|<nil>|<nil>|<nil>"},
      {R"({"board":{"sentinal":[{"power":2,"sick":true}],"Sentinal":[{"power":9}]}})", rows,
       "V9*|<nil>|<nil>|<nil> / <nil>|<nil>|<nil>|<nil>"},
      {R"({"board":{"sentinal":[{}],"sentinal":null}})", rows,
       "V0 |<nil>|<nil>|<nil> / <nil>|<nil>|<nil>|<nil>"},
      {R"({"player":null})", hand, "no player"},
      {R"({"player":{}})", hand, "absent"},
      {R"({"player":{"hand":null}})", hand, "absent"},
      {R"({"player":{"hand":[]}})", hand, "[]"},
      {R"({"player":{"hand":[null,{"type":8,"power":-1}]}})", hand, "[<nil> 8-1 ]"},
      {R"({"player":{"hand":[{},{},{}],"hand":[{"power":4}]}})", hand, "[V4 ]"},
      {R"({"player":{"hand":[{"sick":true},{}],"HAND":[{"power":4},null]}})", hand, "[V4* <nil>]"},
      {R"({"player":{"hand":[{}],"hand":null}})", hand, "absent"},
      {"{\"player\":{\"hand\":[{\"\xc5\xbfick\":true,\"POWER\":2}]}}", hand, "[V2*]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    auto read = read_session_command_result(R"({"game_result":{"state_result":)" + c.view + "}}");
    ASSERT_TRUE(read) << read.error();
    // Both levels must exist before show is handed a reference to the view.
    ASSERT_TRUE(read->GameResult && read->GameResult->StateResult);
    EXPECT_EQ(c.show(*read->GameResult->StateResult), c.want);
  }
}

// A key one character off names no field, wherever the difference lies.
TEST(Read, KeysOneCharacterOffMatchNothing) {
  // The baseline is a view that exists but has no field set. A misspelled key must give exactly
  // this output, because unknown keys are dropped without an error.
  const auto empty = read_session_command_result(R"({"game_result":{"state_result":{}}})");
  ASSERT_TRUE(empty);
  const std::string want = to_json(*empty);
  for (std::string key : {"deck_size", "enemy_life", "enemy_deck_size", "enemy_hand_size",
                          "current_turn", "game_status", "can_draw", "has_drawn"}) {
    for (std::size_t at = 0; at < key.size(); ++at) {
      std::string off = key;
      // Picks a replacement that is sure to differ from the character at this position, whatever a
      // key added to the list may contain.
      off[at] = off[at] == 'q' ? 'w' : 'q';
      // The changed key is tried at its own length, one longer and one shorter, so neither a
      // length check nor a character comparison alone decides the outcome. When the changed
      // character is the last one, the shortened form is simply the key cut short: "deck_size"
      // gives "deck_siz".
      for (const std::string& name : {off, off + "s", off.substr(0, off.size() - 1)}) {
        SCOPED_TRACE(name);
        // The value has the type the real field takes and is not that field's default. A key
        // matched by mistake would then show up as a changed value in the output, rather than as a
        // type error.
        const bool flag = key == "can_draw" || key == "has_drawn";
        auto read = read_session_command_result(R"({"game_result":{"state_result":{")" + name +
                                                R"(":)" + (flag ? "true" : "7") + "}}}");
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(to_json(*read), want);
      }
    }
  }
}

// Every key of a card lands in its own member, whatever order the keys come in and whether
// a key comes whole or in parts (an escape splits it): the dispatch tries the key after the
// last one first, so the order decides which path each key takes.
TEST(Read, EveryCardKeyFillsItsMemberInAnyOrder) {
  struct Member {
    std::string key;
    std::string value;
  };
  // No value here equals the default of its member, so a key that was skipped shows. The effect
  // leaves out Owner on purpose, and the checks below expect that member to stay nil.
  const std::vector<Member> members = {
      {"type", "4"},       {"base_power", "2"},
      {"power", "3"},      {"id", "\"88718c96-6f3d-48f7-b4b1-b64633be40f5\""},
      {"sick", "true"},    {"counters", "7"},
      {"owner", "2"},      {"position", "1"},
      {"spell", "true"},
      {"effects", "[{\"ID\":9,\"Target\":\"e48f12b9-6a5d-470a-b9a3-638e5b08acc2\"}]"},
  };
  auto hand_of = [](const std::string& card) {
    // The closing part ends the hand list, then the player, the state result, the game result and
    // the message, in that order.
    return R"({"game_result":{"state_result":{"player":{"hand":[)" + card + "]}}}}";
  };
  // The first character as an escape: the parser then hands the key over in parts.
  auto escape_first = [](const std::string& key) {
    char head[8];
    std::snprintf(head, sizeof head, "\\u%04x", static_cast<unsigned>(key[0]));
    return head + key.substr(1);
  };
  auto card_of = [&](const std::vector<Member>& in_order, bool escaped) {
    std::string card = "{";
    for (const Member& m : in_order) {
      // The string holds only the opening brace before the first member, so a size above one means
      // that a comma is due.
      if (card.size() > 1) card += ',';
      card += "\"" + (escaped ? escape_first(m.key) : m.key) + "\":" + m.value;
    }
    return card + "}";
  };
  const std::vector<Member> reversed(members.rbegin(), members.rend());
  std::vector<Member> rotated = members;
  // Starts the order at "id" and moves type, base_power and power to the end. Most neighbours keep
  // their sequence, but the first key is no longer "type", and "type" now follows "effects". In
  // the reversed order, by contrast, no key follows its usual predecessor.
  std::rotate(rotated.begin(), rotated.begin() + 3, rotated.end());
  // A const view of the rotated vector, so that all three addresses in the list below have the
  // same pointer type; a braced list mixing const and non-const pointers would not compile in the
  // range-for.
  const std::vector<Member>& turned = rotated;
  for (const std::vector<Member>* order : {&members, &reversed, &turned}) {
    // Every order runs with plain and with escaped keys, six cards in all, and the expected
    // members are the same each time.
    for (bool escaped : {false, true}) {
      SCOPED_TRACE(card_of(*order, escaped));
      auto read = read_session_command_result(hand_of(card_of(*order, escaped)));
      ASSERT_TRUE(read) << read.error();
      const Card& c = *(*read->GameResult->StateResult->Player->Hand)[0];
      EXPECT_EQ(c.Type, 4);
      EXPECT_EQ(c.BasePower, 2);
      EXPECT_EQ(c.Power, 3);
      EXPECT_EQ(c.Id.str(), "88718c96-6f3d-48f7-b4b1-b64633be40f5");
      EXPECT_TRUE(c.Sick);
      EXPECT_EQ(c.Counters, 7);
      EXPECT_EQ(c.Owner, 2);
      EXPECT_EQ(c.Position, 1);
      EXPECT_TRUE(c.Spell);
      ASSERT_TRUE(c.Effects);
      ASSERT_EQ(c.Effects->size(), 1u);
      EXPECT_EQ((*c.Effects)[0]->ID, 9);
      EXPECT_EQ((*c.Effects)[0]->Target.str(), "e48f12b9-6a5d-470a-b9a3-638e5b08acc2");
      EXPECT_TRUE((*c.Effects)[0]->Owner == Uuid{});
    }
  }
}

TEST(Read, GameViewFieldsEffectsAndFolding) {
  // The first key is spelled with the Kelvin sign U+212A, three bytes in UTF-8, which folds to a
  // plain k, so the key matches although its byte length differs from that of "deck_size". The
  // effect's keys come in mixed case for the same reason, and the null after it checks that an
  // empty item keeps its place.
  auto read = read_session_command_result(
      "{\"game_result\":{\"state_result\":{\"dec\xe2\x84\xaa_size\":3,\"ENEMY_LIFE\":4,"
      "\"enemy_deck_size\":5,\"enemy_hand_size\":6,\"current_turn\":2,\"can_draw\":true,"
      "\"has_drawn\":true,\"game_status\":-1,\"player\":{\"name\":\"p\\u00e9\",\"id\":2,"
      "\"life\":20,\"ready\":true,\"hand\":[{\"effects\":[{\"Owner\":"
      "\"79c8c292-6b94-45b5-b498-82321e35049e\",\"TARGET\":"
      "\"eb7a7995-9588-432d-8242-aadbc8f429a4\",\"id\":5},null]}]}}}}");
  ASSERT_TRUE(read) << read.error();
  const GameView& v = *read->GameResult->StateResult;
  EXPECT_EQ(v.DeckSize, 3);
  EXPECT_EQ(v.EnemyLife, 4);
  EXPECT_EQ(v.EnemyDeckSize, 5);
  EXPECT_EQ(v.EnemyHandSize, 6);
  EXPECT_EQ(v.CurrentTurn, 2);
  EXPECT_TRUE(v.CanDraw);
  EXPECT_TRUE(v.HasDrawn);
  EXPECT_EQ(v.Status, -1);
  ASSERT_TRUE(v.Player);
  EXPECT_EQ(v.Player->Name, "p\xc3\xa9");
  EXPECT_EQ(v.Player->Id, 2);
  EXPECT_EQ(v.Player->Life, 20);
  EXPECT_TRUE(v.Player->Ready);
  const auto& effects = (*v.Player->Hand)[0]->Effects;
  ASSERT_TRUE(effects);
  ASSERT_EQ(effects->size(), 2u);
  ASSERT_TRUE((*effects)[0]);
  EXPECT_EQ((*effects)[0]->Owner.str(), "79c8c292-6b94-45b5-b498-82321e35049e");
  EXPECT_EQ((*effects)[0]->Target.str(), "eb7a7995-9588-432d-8242-aadbc8f429a4");
  EXPECT_EQ((*effects)[0]->ID, 5);
  // A null item counts towards the length of the list and is held as an empty reference, so code
  // walking the effects has to test each one.
  EXPECT_FALSE((*effects)[1]);
}

TEST(Read, FullStateFixture) {
  auto read = read_session_command_result(fixture("state_full.json"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->ID.str(), "79c8c292-6b94-45b5-b498-82321e35049e");
  EXPECT_EQ(read->Result, "played");
  ASSERT_TRUE(read->GameResult);
  EXPECT_EQ(read->GameResult->ResultType, "s");
  const GameView& v = *read->GameResult->StateResult;
  // The expected strings rely on the card form used by rows and hand: "42*" is a sick card of type
  // 4 and power 2, and <nil> is an empty slot. A change to the fixture or to that form shows up
  // here.
  EXPECT_EQ(rows(v), "43 |A3*|42*|<nil> / 32*|<nil>|41*|45*");
  EXPECT_EQ(hand(v), "[36* 43  A2* 46  A6  38  25 ]");
  EXPECT_EQ((*v.Board->Sentinal[1]->Effects)[1]->ID, 30);
}

// A message cut off or refused part way (inside a record, a split string, a debug value, a
// nesting too deep) leaves nothing behind for the next message read on the same thread.
TEST(Read, NothingCarriesOverFromAFailedMessage) {
  const std::string good = fixture("state_full.json");
  const auto first = read_session_command_result(good);
  ASSERT_TRUE(first) << first.error();
  // The output of a clean first read is the reference; any leftover from a failed message would
  // make a later output differ from it.
  const std::string want = to_json(*first);
  // The inputs fail at different moments. The one with a text for enemy_life is well-formed JSON
  // and fails only on the type, while the others end with strings, records or arrays still open,
  // when the reader has partly built values in hand.
  const std::string cut[] = {
      good.substr(0, good.size() / 2),
      R"({"game_result":{"state_result":{"enemy_life":"x"}}})",
      R"({"result":"abc)",
      R"({"game_result":{"debug_result":{"a":[1,{"b":)",
      R"({"x":)" + std::string(5000, '['),
  };
  for (const auto& bad : cut) {
    SCOPED_TRACE(bad.substr(0, 60));
    EXPECT_FALSE(read_session_command_result(bad));
    // The good message is read after every failure, not once at the end, so a leftover is traced
    // to the input that caused it.
    const auto again = read_session_command_result(good);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(to_json(*again), want);
  }
}

// Levels count every array and object from the top, the message's own object included.
TEST(Read, NestingReadsToTenThousandLevels) {
  struct Case {
    std::string head;  // the levels before the nested arrays
    // Must equal the number of objects that head opens, because the array count is worked out from
    // it.
    std::size_t head_levels;
    std::string tail;
  };
  const Case places[] = {
      {R"({"x":)", 1, R"(,"result":"a"})"},
      {R"({"game_result":{"debug_result":)", 2, R"(},"result":"a"})"},
      {R"({"game_result":{"debug_result":{"k":)", 3, R"(}},"result":"a"})"},
  };
  for (const auto& place : places) {
    for (std::size_t levels : {10000u, 10001u}) {
      SCOPED_TRACE(place.head + " " + std::to_string(levels));
      // The arrays make up whatever the head does not use. With two head levels, 10000 needs 9998
      // arrays and must be read, while 9999 arrays make 10001 levels and must be refused.
      const std::size_t arrays = levels - place.head_levels;
      const std::string input =
          place.head + std::string(arrays, '[') + std::string(arrays, ']') + place.tail;
      auto read = read_session_command_result(input);
      if (levels > 10000) {
        EXPECT_FALSE(read);
        continue;
      }
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->Result, "a");
      // A deep debug value is written out and let go of like any other.
      const std::string again = to_json(*read);
      // The written text is read once more. For the debug cases it keeps the same nesting, so it
      // sits exactly on the limit again; in the first case the unknown key was dropped and the
      // text is shallow.
      EXPECT_EQ(read_session_command_result(again).ok(), true);
    }
  }
}

// On a small stack (a thread's, or the process's under `ulimit -s 256`), nesting within the
// cap but deeper than the stack takes fails as too deep instead of overflowing it; the same
// message reads on a stack of the usual size, and the small one reads what follows.
TEST(Read, NestingDeeperThanTheStackTakesIsTooDeep) {
  // With the one or two objects around them, these arrays make 9991 or 9992 levels, which stays
  // under the cap of ten thousand. A refusal can then only come from the stack.
  const std::string levels = std::string(9990, '[') + std::string(9990, ']');
  const std::string deep[] = {
      R"({"x":)" + levels + R"(,"result":"a"})",
      R"({"game_result":{"debug_result":)" + levels + R"(},"result":"a"})",
  };
  const std::string shallow = R"({"x":[[[[[[]]]]]],"result":"a"})";
  // Runs work on a new thread with a stack of the given size and waits for it to finish. The wait
  // matters because work is passed by address and often refers to locals of the calling loop.
  auto on_stack = [](std::size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    // pthread_create takes a plain function pointer, which only a lambda without captures converts
    // to. The work therefore travels through the void pointer, and the const removed for that call
    // is put back by the cast inside.
    auto run = [](void* w) -> void* {
      (*static_cast<const std::function<void()>*>(w))();
      return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
  };
  for (const auto& input : deep) {
    SCOPED_TRACE(input.substr(0, 40));
    // 256 KiB spread over 9991 levels leaves about 26 bytes for each, far less than a nested call
    // needs. The second read on the same thread shows that the refusal leaves the reader usable.
    on_stack(256 * 1024, [&] {
      const auto read = read_session_command_result(input);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), "too deep");
      const auto after = read_session_command_result(shallow);
      ASSERT_TRUE(after) << after.error();
      EXPECT_EQ(after->Result, "a");
    });
    // Eight MiB gives roughly 840 bytes a level for the same input, and here it must be read in
    // full.
    on_stack(8 * 1024 * 1024, [&] {
      const auto read = read_session_command_result(input);
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->Result, "a");
    });
  }
}

// A debug value cut off deep inside, after a part of it as deep as allowed was complete.
TEST(Read, DeepDebugValueCutOffLeavesNothingBehind) {
  // The message object, the game result and the two arrays opened in the input add four levels to
  // these 9996, which reaches the cap of 10000 exactly without passing it. The input then stops
  // after a comma, so the failure comes from the missing end and not from the depth.
  const std::string deep = std::string(9996, '[') + std::string(9996, ']');
  EXPECT_FALSE(read_session_command_result(R"({"game_result":{"debug_result":[[)" + deep + ","));
  auto next = read_session_command_result(R"({"game_result":{"debug_result":[1]}})");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(to_json(*next), message("", game_result(R"("player_id":0,"result_type":"","debug_result":[1])")));
}

// Malformed JSON in the first value outweighs every field error; a bad UUID ends the filling
// and outweighs a wrong type met before it; of several wrong types the first is reported.
TEST(Read, WhichErrorABadMessageReports) {
  struct Case {
    std::string input;
    std::string error;
  };
  // Opens three objects and stops at the value of cards, so each case closes the same three after
  // its own value.
  const std::string kCards = R"({"result":"played","game_result":{"action_result":{"cards":)";
  // The wrong-type error is remembered while reading goes on, which is why a UUID error further
  // along can still replace it: player_id 1.5 followed by a card id "nope" reports length 4. A
  // number too large for a debug value ranks with the wrong types. In the "too deep" case 10000
  // arrays inside the message object make 10001 levels, so the depth is refused before the missing
  // end is noticed.
  const Case cases[] = {
      {R"({"result":5,"player_id":"bad"})", "invalid UUID length: 3"},
      {R"({"match_id":5,"player_id":"12345"})", "invalid UUID length: 5"},
      {R"({"player_id":"bad","result":"x",})", "syntax error"},
      {R"({"player_id":"bad","result":"x")", "incomplete JSON"},
      {R"({"result":"played","game_result":{"player_id":1.5,"result_type":"a",)"
       R"("action_result":{"cards":[{"type":1},{"id":"nope"}]}}})",
       "invalid UUID length: 4"},
      // After a UUID error nothing more is reported, neither a type nor another UUID.
      {R"({"player_id":"bad","result":1})", "invalid UUID length: 3"},
      {R"({"player_id":"bad","match_id":"x"})", "invalid UUID length: 3"},
      {R"({"match_id":"urn:uuid;eb7a7995-9588-432d-8242-aadbc8f429a4","player_id":"x"})",
       R"(invalid urn prefix: "urn:uuid;")"},
      // The first wrong type stands against later ones.
      {R"({"result":1,"game_result":{"player_id":"1"}})",
       R"(json: cannot unmarshal number into text field "result")"},
      {R"({"game_result":{"player_id":"1","result_type":2}})",
       R"(json: cannot unmarshal string into integer field "player_id")"},
      // A later key for the same field, well typed, does not take the error back.
      {R"({"result":1,"result":"a"})", R"(json: cannot unmarshal number into text field "result")"},
      {kCards + R"([true,{"power":"x"}]}}})", R"(json: cannot unmarshal bool into Card item of "cards")"},
      // A value of the wrong type is dropped whole, what it holds unread.
      {R"({"game_result":[{"player_id":"bad"}],"result":2})",
       R"(json: cannot unmarshal array into CommandResult field "game_result")"},
      {kCards + R"({"id":"bad"}}}})", R"(json: cannot unmarshal object into list field "cards")"},
      // Reading goes on past a wrong type, into lists and records that come after it.
      {kCards + R"([true,{"id":"bad"}]}}})", "invalid UUID length: 3"},
      {R"({"game_result":{"debug_result":[1e999,{"a":[]}]},"player_id":"bad"})", "invalid UUID length: 3"},
      {R"({"game_result":{"debug_result":[1e999,{"a":[]}],"player_id":true}})",
       R"(json: cannot unmarshal number 1e999 into debug field "debug_result")"},
      // Malformed JSON wins wherever it lies in the first value.
      {R"({"result":1,"x":[1,2,}]})", "syntax error"},
      {R"({"result":1,"player_id":"bad","x":{"y":[)", "incomplete JSON"},
      {R"({"result":1,"x":)" + std::string(10000, '['), "too deep"},
      // Text after the first value is still ignored.
      {R"({"result":1} {)", R"(json: cannot unmarshal number into text field "result")"},
      {R"({"player_id":"bad"}})", "invalid UUID length: 3"},
      {R"([{"player_id":"bad"}] x)", "json: cannot unmarshal array into SessionCommandResult"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 120));
    auto read = read_session_command_result(c.input);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

// Messages from the client go through a separate function, so the main rules are checked again for
// it: case-blind keys, unknown keys dropped, text after the first value ignored, and wrong types
// or empty input refused.
TEST(Read, ClientMessagesWithTheSameRules) {
  auto read = read_session_command(
      R"({"PLAYER_ID":"79c8c292-6b94-45b5-b498-82321e35049e","command":"play","extra":[1],)"
      R"("game_command":{"player_id":2,"Type":"a","cmd":"x"}}trailing)");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(session_command_form(*read), "79c8c292-6b94-45b5-b498-82321e35049e play 2 a x\n");
  // The input has no match id, and the form compared above does not show one, so the nil value is
  // checked by itself.
  EXPECT_TRUE(read->MatchID.is_nil());
  for (const auto& bad : {std::string(""), std::string(R"({"game_command":{"player_id":0.5}})"),
                          std::string(R"({"command":1})"), std::string("[]")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_session_command(bad));
  }
  // The comparison is between two written forms, not with the original input, because the unknown
  // key and the trailing text are gone after the first read.
  auto round = read_session_command(to_json(*read));
  ASSERT_TRUE(round);
  EXPECT_EQ(to_json(*round), to_json(*read));
}

}  // namespace
}  // namespace vesk
