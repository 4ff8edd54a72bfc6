/*
 * Feeds raw terminal bytes to InputDecoder and compares the key and mouse events that come out. A
 * shared table covers the sequences themselves and is run twice, once with all bytes in one feed
 * and once byte by byte. The tests after it cover what depends on time: a lone Escape, sequences
 * cut short and pastes that never end. Time is passed into feed() and tick() as an argument, so no
 * test sleeps and a timeout can be checked to the nanosecond. The decoder keeps its state between
 * calls, so the order of calls and their times within a test matter.
 */
#include "tui/input_decoder.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tui {

// Readable failures: "Char 'a' alt", "Press 0 at 9,4".
void PrintTo(const Event& e, std::ostream* os) {
  // gtest finds PrintTo by argument-dependent lookup, so it has to stay in namespace tui and
  // outside the unnamed namespace below.
  if (const auto* k = std::get_if<KeyEvent>(&e)) {
    *os << "Key " << static_cast<int>(k->key) << " ch=" << static_cast<unsigned>(k->ch)
        << (k->alt ? " alt" : "") << (k->ctrl ? " ctrl" : "") << (k->shift ? " shift" : "")
        << (k->pasted ? " pasted" : "");
  } else if (const auto* m = std::get_if<MouseEvent>(&e)) {
    *os << "Mouse " << static_cast<int>(m->kind) << " button " << m->button << " at " << m->x
        << "," << m->y << (m->alt ? " alt" : "") << (m->ctrl ? " ctrl" : "")
        << (m->shift ? " shift" : "");
  } else {
    // std::get throws on any other alternative, so a further event type needs its own branch
    // before this one.
    const auto& r = std::get<ResizeEvent>(e);
    *os << "Resize " << r.width << "x" << r.height;
  }
}

namespace {

using namespace std::chrono_literals;
using Clock = InputDecoder::Clock;

// Modifier flags and pasted are left at their defaults; the helpers below take a finished event by
// value and return a changed copy, so they can be nested.
KeyEvent key(Key k, char32_t ch = 0) { return KeyEvent{.key = k, .ch = ch}; }
KeyEvent chr(char32_t ch) { return key(Key::Char, ch); }
// A control byte is its own kind of key, holding the lower-case letter: byte 0x01 is expected as
// 'a', 0x1a as 'z'. This differs from a named key with the ctrl flag, such as Ctrl+Delete, which
// is built using with().
KeyEvent ctrl(char32_t letter) { return KeyEvent{.key = Key::Ctrl, .ch = letter, .ctrl = true}; }
KeyEvent alt(KeyEvent k) {
  k.alt = true;
  return k;
}
// Sets all three flags at once, so it overwrites what an inner alt() has set. The trailing
// underscores keep the parameters from hiding the functions alt and ctrl.
KeyEvent with(KeyEvent k, bool shift, bool alt_, bool ctrl_) {
  k.shift = shift;
  k.alt = alt_;
  k.ctrl = ctrl_;
  return k;
}
// For keys between the paste markers ESC[200~ and ESC[201~. Ctrl+C is expected without this flag
// even there: a, 0x03, b gives a pasted 'a', a plain Ctrl+C and a pasted 'b'.
KeyEvent pasted(KeyEvent k) {
  k.pasted = true;
  return k;
}
// x and y are counted from 0, while the terminal reports from 1: "10;5" on the wire is 9, 4 here.
// A report of column 0 is therefore malformed and gives no event.
MouseEvent mouse(MouseEvent::Kind kind, int button, int x, int y) {
  return MouseEvent{.kind = kind, .button = button, .x = x, .y = y};
}

// One table row. name becomes part of the gtest test name, so it must be unique and hold only
// letters, digits and underscores.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<Event> events;
};

// Feeds everything at once, then lets any Escape timeout pass.
std::vector<Event> decode_all(const std::string& bytes) {
  // The start time is an arbitrary fixed point. The tick one second later flushes a trailing
  // Escape, as the "double_escape" row needs, provided the default Escape timeout is no longer
  // than that.
  InputDecoder d;
  auto t0 = Clock::time_point{} + 1h;
  auto out = d.feed(bytes, t0);
  auto rest = d.tick(t0 + 1s);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Some literals are split, as in "\xff" "a", because a hex escape takes in every hex digit that
// follows it. The row with a zero byte gives its length, 4, since a plain C string would end at
// that byte.
const std::vector<Case>& cases() {
  using MK = MouseEvent::Kind;
  // A key's modifier parameter is 1 plus shift 1, alt 2 and ctrl 4: 5 is ctrl, 8 is all three. In
  // a mouse report the low two bits are the button, 4, 8 and 16 are shift, alt and ctrl, 32 is
  // motion and 64 the wheel. So 28 = 4 + 8 + 16 is a left press with all modifiers, and 35 = 32 +
  // 3 is a move with no button held. In a paste CR LF is one Enter, but CR, Ctrl+C, LF is two,
  // since the key between them breaks the pair.
  static const std::vector<Case> table = {
      {"ascii", "ab", {chr('a'), chr('b')}},
      {"utf8_two_and_three_bytes", "\xc3\xa9\xe2\x82\xac", {chr(U'é'), chr(U'€')}},
      {"utf8_four_bytes", "\xf0\x9f\x82\xa1", {chr(U'\U0001F0A1')}},
      {"invalid_utf8_dropped", "\xff" "a\x80", {chr('a')}},
      {"c1_control_dropped", "\xc2\x85x", {chr('x')}},
      {"zero_width_characters_are_keys", "e\xcc\x81\xe2\x80\x8d\xef\xb8\x8f",
       {chr('e'), chr(U'\u0301'), chr(U'\u200D'), chr(U'\uFE0F')}},
      {"pasted_combining_mark", "\033[200~a\xcc\x88\033[201~",
       {pasted(chr('a')), pasted(chr(U'\u0308'))}},
      {"tab", "\t", {key(Key::Tab)}},
      {"cr_is_enter", "\r", {key(Key::Enter)}},
      {"lf_is_enter", "\n", {key(Key::Enter)}},
      {"del_is_backspace", "\x7f", {key(Key::Backspace)}},
      {"ctrl_h_is_backspace", "\x08", {key(Key::Backspace)}},
      {"ctrl_letters", "\x01\x03\x05\x0b\x15\x17\x1a",
       {ctrl('a'), ctrl('c'), ctrl('e'), ctrl('k'), ctrl('u'), ctrl('w'), ctrl('z')}},
      {"unused_controls_dropped", std::string("\x00\x1c\x1dq", 4), {chr('q')}},
      {"alt_letter", "\033a", {alt(chr('a'))}},
      {"alt_utf8", "\033\xc3\xa9", {alt(chr(U'é'))}},
      {"alt_backspace", "\033\x7f", {alt(key(Key::Backspace))}},
      {"alt_enter", "\033\r", {alt(key(Key::Enter))}},
      {"double_escape", "\033\033", {key(Key::Escape), key(Key::Escape)}},
      {"arrows_csi", "\033[A\033[B\033[C\033[D",
       {key(Key::Up), key(Key::Down), key(Key::Right), key(Key::Left)}},
      {"arrows_ss3", "\033OA\033OB\033OC\033OD",
       {key(Key::Up), key(Key::Down), key(Key::Right), key(Key::Left)}},
      {"alt_left_right", "\033[1;3D\033[1;3C",
       {alt(key(Key::Left)), alt(key(Key::Right))}},
      {"modifier_bits", "\033[1;2A\033[1;5B\033[1;8C",
       {with(key(Key::Up), true, false, false), with(key(Key::Down), false, false, true),
        with(key(Key::Right), true, true, true)}},
      {"home_end_csi", "\033[H\033[F", {key(Key::Home), key(Key::End)}},
      {"home_end_ss3", "\033OH\033OF", {key(Key::Home), key(Key::End)}},
      {"home_end_tilde", "\033[1~\033[4~\033[7~\033[8~",
       {key(Key::Home), key(Key::End), key(Key::Home), key(Key::End)}},
      {"insert_delete_pages", "\033[2~\033[3~\033[5~\033[6~",
       {key(Key::Insert), key(Key::Delete), key(Key::PageUp), key(Key::PageDown)}},
      {"ctrl_delete", "\033[3;5~", {with(key(Key::Delete), false, false, true)}},
      {"f1_to_f4_ss3", "\033OP\033OQ\033OR\033OS",
       {key(Key::Function, 1), key(Key::Function, 2), key(Key::Function, 3),
        key(Key::Function, 4)}},
      {"f1_csi_modified", "\033[1;2P", {with(key(Key::Function, 1), true, false, false)}},
      {"f5_to_f12", "\033[15~\033[17~\033[18~\033[19~\033[20~\033[21~\033[23~\033[24~",
       {key(Key::Function, 5), key(Key::Function, 6), key(Key::Function, 7),
        key(Key::Function, 8), key(Key::Function, 9), key(Key::Function, 10),
        key(Key::Function, 11), key(Key::Function, 12)}},
      {"backtab", "\033[Z", {key(Key::BackTab)}},
      {"unknown_csi_swallowed", "\033[99~a\033[?1;2cb\033[1$xc\033[Id",
       {chr('a'), chr('b'), chr('c'), chr('d')}},
      {"unknown_ss3_swallowed", "\033Ozy", {chr('y')}},
      {"broken_csi_resumes_at_control", "\033[12\rz", {key(Key::Enter), chr('z')}},
      {"overlong_csi_swallowed", "\033[" + std::string(100, '1') + "~k", {chr('k')}},
      {"mouse_press_release", "\033[<0;10;5M\033[<0;10;5m",
       {mouse(MK::Press, 0, 9, 4), mouse(MK::Release, 0, 9, 4)}},
      {"mouse_right_and_middle", "\033[<2;1;1M\033[<1;3;4M",
       {mouse(MK::Press, 2, 0, 0), mouse(MK::Press, 1, 2, 3)}},
      {"mouse_wheel", "\033[<64;7;8M\033[<65;7;8M",
       {mouse(MK::WheelUp, 0, 6, 7), mouse(MK::WheelDown, 0, 6, 7)}},
      {"mouse_drag_and_move", "\033[<32;2;2M\033[<35;3;3M",
       {mouse(MK::Drag, 0, 1, 1), mouse(MK::Move, 0, 2, 2)}},
      {"mouse_modifiers", "\033[<28;1;1M",
       {MouseEvent{.kind = MK::Press, .alt = true, .ctrl = true, .shift = true}}},
      {"mouse_wide_coordinates", "\033[<0;300;200M", {mouse(MK::Press, 0, 299, 199)}},
      {"mouse_malformed_swallowed", "\033[<0;5M\033[<66;1;1M\033[<0;0;1Mz", {chr('z')}},
      {"paste_text", "\033[200~hi\033[201~x",
       {pasted(chr('h')), pasted(chr('i')), chr('x')}},
      {"paste_line_ends", "\033[200~a\rb\r\nc\nd\033[201~",
       {pasted(chr('a')), pasted(key(Key::Enter)), pasted(chr('b')), pasted(key(Key::Enter)),
        pasted(chr('c')), pasted(key(Key::Enter)), pasted(chr('d'))}},
      {"paste_escape_sequences_are_text_markers_only", "\033[200~\033[A\x01\x1aq\x7f\033[201~",
       {pasted(chr('[')), pasted(chr('A')), pasted(chr('q'))}},
      {"ctrl_c_inside_paste_is_the_key", "\033[200~a\x03" "b\033[201~",
       {pasted(chr('a')), ctrl('c'), pasted(chr('b'))}},
      {"ctrl_c_inside_unended_paste", "\033[200~\x03", {ctrl('c')}},
      {"ctrl_c_after_cr_inside_paste", "\033[200~\r\x03\n\033[201~",
       {pasted(key(Key::Enter)), ctrl('c'), pasted(key(Key::Enter))}},
      {"paste_tab_and_utf8", "\033[200~\t\xc3\xa9\033[201~",
       {pasted(key(Key::Tab)), pasted(chr(U'é'))}},
  };
  return table;
}

// Empty on purpose: it only ties the Case parameter to the two tests below, so that each row runs
// through both.
class DecoderTable : public testing::TestWithParam<Case> {};

// Whole vectors are compared, so a surplus event fails the row as much as a missing or wrong one.
TEST_P(DecoderTable, DecodesAllAtOnce) {
  EXPECT_EQ(decode_all(GetParam().bytes), GetParam().events);
}

// Terminals split sequences across reads anywhere; the result must not depend on where.
TEST_P(DecoderTable, DecodesByteByByte) {
  InputDecoder d;
  auto t = Clock::time_point{} + 1h;
  std::vector<Event> out;
  // All bytes carry the same time, so no timeout can fall between them and only the splitting is
  // tested. std::string(1, c) also carries a zero byte, which a C string would lose.
  for (char c : GetParam().bytes) {
    auto got = d.feed(std::string(1, c), t);
    out.insert(out.end(), got.begin(), got.end());
  }
  auto rest = d.tick(t + 1s);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Sequences, DecoderTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& p) {
                           // Without this generator gtest would number the rows, and a failure
                           // would not say which sequence it was.
                           return std::string(p.param.name);
                         });

// The timeout is inclusive: one nanosecond before 25 ms nothing comes out, at exactly 25 ms the
// Escape does. It is reported once, and the deadline goes with it.
TEST(DecoderEscape, LoneEscapeWaitsForItsTimeout) {
  InputDecoder d(25ms);
  auto t0 = Clock::time_point{} + 1h;
  EXPECT_TRUE(d.feed("\033", t0).empty());
  // ASSERT rather than EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(d.deadline().has_value());
  EXPECT_EQ(*d.deadline(), t0 + 25ms);
  EXPECT_TRUE(d.tick(t0 + 25ms - 1ns).empty());
  EXPECT_EQ(d.tick(t0 + 25ms), std::vector<Event>{key(Key::Escape)});
  EXPECT_FALSE(d.deadline().has_value());
  EXPECT_TRUE(d.tick(t0 + 1s).empty());
}

TEST(DecoderEscape, ByteJustBeforeTimeoutMakesAltKey) {
  InputDecoder d(25ms);
  auto t0 = Clock::time_point{} + 1h;
  EXPECT_TRUE(d.feed("\033", t0).empty());
  EXPECT_EQ(d.feed("x", t0 + 25ms - 1ns), std::vector<Event>{alt(chr('x'))});
}

// feed() has to settle an expired wait before it looks at the new bytes. Otherwise ESC and 'x'
// would join into Alt+x, as they do one nanosecond earlier in the test above.
TEST(DecoderEscape, ByteAfterTimeoutIsItsOwnKey) {
  InputDecoder d(25ms);
  auto t0 = Clock::time_point{} + 1h;
  EXPECT_TRUE(d.feed("\033", t0).empty());
  // The loop did not tick in time; the bytes still tell apart.
  EXPECT_EQ(d.feed("x", t0 + 25ms), (std::vector<Event>{key(Key::Escape), chr('x')}));
}

// A cut sequence vanishes without even an Escape key. In time, "5A" would have completed ESC[1;5A,
// Ctrl+Up; after the timeout the same bytes are two typed characters.
TEST(DecoderEscape, UnfinishedSequenceIsDroppedAtTimeout) {
  InputDecoder d(25ms);
  auto t0 = Clock::time_point{} + 1h;
  EXPECT_TRUE(d.feed("\033[1;", t0).empty());
  EXPECT_TRUE(d.tick(t0 + 25ms).empty());
  EXPECT_EQ(d.feed("5A", t0 + 30ms), (std::vector<Event>{chr('5'), chr('A')}));
}

TEST(DecoderEscape, SplitSequenceCompletesBeforeTimeout) {
  InputDecoder d(25ms);
  auto t0 = Clock::time_point{} + 1h;
  EXPECT_TRUE(d.feed("\033[1", t0).empty());
  // ";3D" completes ESC[1;3D, whose modifier 3 means alt. The finished sequence also clears the
  // deadline.
  EXPECT_EQ(d.feed(";3D", t0 + 10ms), std::vector<Event>{alt(key(Key::Left))});
  EXPECT_FALSE(d.deadline().has_value());
}

TEST(DecoderPaste, SplitEndMarkerIsNotText) {
  InputDecoder d;
  auto t0 = Clock::time_point{} + 1h;
  // ESC[20 may be the start of the end marker, so it is held back and only the text before it is
  // reported.
  EXPECT_EQ(d.feed("\033[200~ab\033[20", t0),
            (std::vector<Event>{pasted(chr('a')), pasted(chr('b'))}));
  // The unpasted 'c' shows that the marker joined across the two reads did end the paste.
  EXPECT_EQ(d.feed("1~c", t0 + 1ms), std::vector<Event>{chr('c')});
}

TEST(DecoderPaste, CrLfSplitAcrossReadsIsOneEnter) {
  InputDecoder d;
  auto t0 = Clock::time_point{} + 1h;
  // Enter is reported at the CR without waiting to see whether an LF follows. The decoder
  // therefore has to remember the CR into the next feed, where the LF gives nothing.
  EXPECT_EQ(d.feed("\033[200~\r", t0), std::vector<Event>{pasted(key(Key::Enter))});
  EXPECT_EQ(d.feed("\n\033[201~", t0), std::vector<Event>{});
}

// A paste whose end never comes (cut short, or its start typed by hand as Alt+[ "200~")
// ends once no byte has come for the paste timeout; its text stays pasted, and keys after it
// are keys again.
TEST(DecoderPaste, UnendedPasteEndsAfterItsTimeout) {
  // The arguments are the Escape timeout and then the paste timeout.
  InputDecoder d(25ms, 1s);
  auto t0 = Clock::time_point{} + 1h;
  EXPECT_EQ(d.feed("\033[200~ab", t0), (std::vector<Event>{pasted(chr('a')), pasted(chr('b'))}));
  ASSERT_TRUE(d.deadline().has_value());
  EXPECT_EQ(*d.deadline(), t0 + 1s);
  EXPECT_TRUE(d.tick(t0 + 1s - 1ns).empty());
  EXPECT_EQ(d.feed("c", t0 + 1s - 1ns), std::vector<Event>{pasted(chr('c'))});
  // Each byte starts the wait again.
  EXPECT_EQ(*d.deadline(), t0 + 2s - 1ns);
  // Ending the paste produces no event; only the cleared deadline and the unpasted keys after it
  // show that it happened.
  EXPECT_TRUE(d.tick(t0 + 2s - 1ns).empty());
  EXPECT_FALSE(d.deadline().has_value());
  EXPECT_EQ(d.feed("\r", t0 + 3s), std::vector<Event>{key(Key::Enter)});
}

// The loop may not tick in time: bytes that come after the timeout are typed all the same.
TEST(DecoderPaste, BytesAfterPasteTimeoutAreTyped) {
  InputDecoder d(25ms, 1s);
  auto t0 = Clock::time_point{} + 1h;
  EXPECT_EQ(d.feed("\033[200~a", t0), std::vector<Event>{pasted(chr('a'))});
  // Exactly at the timeout the paste is already over, so 'b' comes without the pasted flag.
  EXPECT_EQ(d.feed("b\x03", t0 + 1s), (std::vector<Event>{chr('b'), ctrl('c')}));
  EXPECT_FALSE(d.deadline().has_value());
}

// An end marker cut short is held as any unfinished sequence is, and dropped at its own
// timeout; the paste then still ends at its own.
TEST(DecoderPaste, CutEndMarkerThenPasteTimeout) {
  InputDecoder d(25ms, 1s);
  auto t0 = Clock::time_point{} + 1h;
  EXPECT_EQ(d.feed("\033[200~a\033[20", t0), std::vector<Event>{pasted(chr('a'))});
  // Two waits run from t0 here, 25 ms for the cut marker and 1 s for the paste, and the deadline
  // shows the nearer.
  EXPECT_EQ(*d.deadline(), t0 + 25ms);
  EXPECT_TRUE(d.tick(t0 + 25ms).empty());
  // Dropping the marker does not start the paste's wait again: it still counts from the last byte,
  // at t0.
  EXPECT_EQ(*d.deadline(), t0 + 1s);
  EXPECT_TRUE(d.tick(t0 + 1s).empty());
  EXPECT_FALSE(d.deadline().has_value());
  // The dropped ESC[20 is forgotten, so the rest of the marker arrives as plain typed text.
  EXPECT_EQ(d.feed("1~", t0 + 2s), (std::vector<Event>{chr('1'), chr('~')}));
}

// Both waits at once: the deadline is the earlier one, whichever that is.
TEST(DecoderPaste, DeadlineIsTheEarlierWait) {
  // The paste timeout is made the shorter one here, the reverse of the test above, so that the
  // paste runs out while the ESC is still pending.
  InputDecoder d(25ms, 10ms);
  auto t0 = Clock::time_point{} + 1h;
  EXPECT_EQ(d.feed("\033[200~\033", t0), std::vector<Event>{});
  EXPECT_EQ(*d.deadline(), t0 + 10ms);
  EXPECT_TRUE(d.tick(t0 + 10ms).empty());
  // The paste is over; the lone ESC still waits for its own timeout.
  EXPECT_EQ(*d.deadline(), t0 + 25ms);
  // With the paste over, the ESC held since then counts as the Escape key and carries no pasted
  // flag.
  EXPECT_EQ(d.tick(t0 + 25ms), std::vector<Event>{key(Key::Escape)});
}

// A finished paste leaves nothing to wait for.
TEST(DecoderPaste, EndedPasteHasNoDeadline) {
  InputDecoder d;
  auto t0 = Clock::time_point{} + 1h;
  // The returned events are not compared, since the table covers such a paste; only the state left
  // behind matters.
  d.feed("\033[200~x\033[201~", t0);
  EXPECT_FALSE(d.deadline().has_value());
}

}  // namespace
}  // namespace tui
