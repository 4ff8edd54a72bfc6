/*
 * Feeds key and mouse events to a tui::InputField and checks the text, the cursor position and the
 * cells it draws on a tui::Canvas. Small helpers build key sequences that are joined with +, and
 * the table-driven tests replay such a sequence through handle() on a fresh field. handle() and
 * draw() both take the area the field occupies, so tests of scrolling and clicks pass the same
 * rectangle to both. Cursor positions count code points, while canvas positions count columns, and
 * the cases with combining marks or wide characters show where the two differ.
 */
#include "tui/input_field.hpp"

#include <gtest/gtest.h>

#include "draw_helpers.hpp"

namespace {

using tui::Key;
using tui::KeyEvent;
using Keys = std::vector<KeyEvent>;

Keys type(std::string_view utf8) {
  Keys out;
  for (std::size_t i = 0; i < utf8.size();) out.push_back({Key::Char, tui::decode_utf8(utf8, i)});
  return out;
}
KeyEvent k(Key key) { return {key}; }
// The initialisers go by position: key, character, Alt flag, Ctrl flag. Reordering the fields of
// KeyEvent would change what these helpers build. The argument type picks the overload, so
// alt(Key::Left) is a named key with Alt and alt(U'b') a character with Alt.
KeyEvent alt(Key key) { return {key, 0, true}; }
KeyEvent alt(char32_t ch) { return {Key::Char, ch, true}; }
// A control combination arrives as Key::Ctrl with the plain letter beside it, not as Key::Char
// with a control code.
KeyEvent ctrl(char32_t letter) { return {Key::Ctrl, letter, false, true}; }
// Taking the left side by value lets a long chain of + build on its own copy. The chain has to
// start with a Keys, as type() or times() return, because these overloads do not join two single
// events.
Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Keys operator+(Keys a, KeyEvent b) {
  a.push_back(b);
  return a;
}
// Counts larger than the text are used to press an arrow beyond either end: five Lefts after "ab"
// must stop at 0.
Keys times(int n, KeyEvent e) { return Keys(static_cast<std::size_t>(n), e); }

// Wider than any text typed into it here, so scrolling plays no part in the tests that use it.
const tui::Rect kLine{0, 0, 20, 1};

// The cursor is a count of code points from the start, so "日é本" with the cursor before the last
// character is 2, whatever the byte length. The name becomes part of the gtest name and must be
// unique and made of letters, digits or underscores.
struct EditCase {
  const char* name;
  Keys keys;
  std::string text;
  int cursor;
};

class Editing : public ::testing::TestWithParam<EditCase> {};

TEST_P(Editing, KeysGiveTextAndCursor) {
  tui::InputField field;
  // The handler is set before the first key, so an editing key that wrongly counted as finishing
  // the input would fail the case even if text and cursor came out right.
  bool done = false;
  field.set_done_handler([&](Key) { done = true; });
  for (const auto& key : GetParam().keys) field.handle(key, kLine);
  EXPECT_EQ(field.get_text(), GetParam().text);
  EXPECT_EQ(field.cursor(), GetParam().cursor);
  EXPECT_FALSE(done);
}

// Three cases traced. LeftThenInsert: "hello" leaves the cursor at 5, two Lefts bring it to 3, and
// X goes in there, leaving it at 4. CtrlWMidWord: from 6 in "one two" the deletion runs back to 4,
// so the "o" after the cursor survives. JoinerSequenceIsOneStepPerEmoji: the joiner belongs to the
// emoji before it, so Left from 3 stops at 2 and X lands after the joiner.
INSTANTIATE_TEST_SUITE_P(
    InputField, Editing,
    ::testing::Values(
        EditCase{"Typing", type("0 query"), "0 query", 7},
        EditCase{"LeftThenInsert", type("hello") + k(Key::Left) + k(Key::Left) + type("X"),
                 "helXlo", 4},
        EditCase{"LeftStopsAtStart", type("ab") + times(5, k(Key::Left)) + type("X"), "Xab", 1},
        EditCase{"RightStopsAtEnd", type("ab") + k(Key::Home) + times(5, k(Key::Right)), "ab", 2},
        EditCase{"Home", type("hello") + k(Key::Home) + type("X"), "Xhello", 1},
        EditCase{"CtrlA", type("hello") + ctrl(U'a') + type("X"), "Xhello", 1},
        EditCase{"End", type("hello") + k(Key::Home) + k(Key::End) + type("X"), "helloX", 6},
        EditCase{"CtrlE", type("hello") + k(Key::Home) + ctrl(U'e'), "hello", 5},
        EditCase{"Backspace", type("hello") + k(Key::Backspace), "hell", 4},
        EditCase{"BackspaceAtStart", type("hello") + k(Key::Home) + k(Key::Backspace), "hello", 0},
        EditCase{"DeleteAtCursor", type("hello") + k(Key::Home) + k(Key::Delete), "ello", 0},
        EditCase{"DeleteAtEnd", type("hello") + k(Key::Delete), "hello", 5},
        EditCase{"CtrlKToEnd", type("hello world") + times(5, k(Key::Left)) + ctrl(U'k'), "hello ",
                 6},
        EditCase{"CtrlUWholeLine", type("hello world") + times(3, k(Key::Left)) + ctrl(U'u'), "",
                 0},
        EditCase{"CtrlWWordBefore", type("one two  ") + ctrl(U'w'), "one ", 4},
        EditCase{"CtrlWMidWord", type("one two") + k(Key::Left) + ctrl(U'w'), "one o", 4},
        EditCase{"AltLeftByWord", type("one two three") + alt(Key::Left), "one two three", 8},
        EditCase{"AltLeftTwice", type("one two three") + alt(Key::Left) + alt(Key::Left),
                 "one two three", 4},
        EditCase{"AltRightByWord", type("one two three") + k(Key::Home) + alt(Key::Right),
                 "one two three", 4},
        EditCase{"AltB", type("one two") + alt(U'b') + type("X"), "one Xtwo", 5},
        EditCase{"AltF", type("one two") + k(Key::Home) + alt(U'f') + alt(U'f'), "one two", 7},
        EditCase{"AltA", type("abc") + alt(U'a'), "abc", 0},
        EditCase{"AltE", type("abc") + alt(U'a') + alt(U'e'), "abc", 3},
        EditCase{"OtherAltCharInserts", type("ab") + alt(U'x'), "abx", 3},
        EditCase{"ByCharacterNotByte", type("日本") + k(Key::Left) + type("é"), "日é本", 2},
        EditCase{"BackspaceWholeCharacter", type("aé") + k(Key::Backspace), "a", 1},
        // A character and the ones drawn over it (combining marks, joiners, variation
        // selectors) are kept as typed and are one character to the cursor and to deletion.
        EditCase{"MarksKeptAsTyped", type("e\u0301\u0302 \u2764\uFE0F \U0001F468\u200D\U0001F469"),
                 "e\u0301\u0302 \u2764\uFE0F \U0001F468\u200D\U0001F469", 10},
        EditCase{"LeftOverMarks", type("ae\u0301") + k(Key::Left) + type("X"), "aXe\u0301", 2},
        EditCase{"RightOverMarks",
                 type("e\u0301\u0302b") + k(Key::Home) + k(Key::Right) + type("X"),
                 "e\u0301\u0302Xb", 4},
        EditCase{"MarkTypedMidTextJoinsTheCharacterBefore",
                 type("ab") + k(Key::Left) + type("\u0308") + k(Key::Left) + type("X"),
                 "Xa\u0308b", 1},
        EditCase{"BackspaceTakesTheMarks", type("ae\u0301\u0302") + k(Key::Backspace), "a", 1},
        EditCase{"DeleteTakesTheMarks", type("e\u0301b") + k(Key::Home) + k(Key::Delete), "b", 0},
        EditCase{"JoinerSequenceIsOneStepPerEmoji",
                 type("\U0001F468\u200D\U0001F469") + k(Key::Left) + type("X"),
                 "\U0001F468\u200DX\U0001F469", 3},
        EditCase{"CtrlWTakesAWordWithMarks", type("one twe\u0301") + ctrl(U'w'), "one ", 4},
        EditCase{"AltBOverAMarkedBlank", type("a \u0301b") + alt(U'b') + type("X"),
                 "Xa \u0301b", 1},
        // Marks with nothing before them stay; a character typed before them takes them.
        EditCase{"LeadingMarkJoinsWhatIsTypedBeforeIt", type("\u0301") + k(Key::Home) + type("e"),
                 "e\u0301", 2},
        EditCase{"ControlsStayOut",
                 Keys{{Key::Char, 0x07}, {Key::Char, 0x7F}, {Key::Char, 0x85}, {Key::Char, 0x202E},
                      {Key::Char, 0x2066}} + type("a"),
                 "a", 1},
        EditCase{
            "OtherKeysDoNothing",
            type("ab") + k(Key::PageUp) + k(Key::Insert) + KeyEvent{Key::Function, 1} + ctrl(U'b'),
            "ab", 2}),
    [](const ::testing::TestParamInfo<EditCase>& c) { return std::string(c.param.name); });

class Completion : public ::testing::TestWithParam<Key> {};

TEST_P(Completion, KeyRunsTheHandlerAndLeavesTheText) {
  tui::InputField field;
  std::vector<Key> got;
  field.set_done_handler([&](Key key) { got.push_back(key); });
  for (const auto& key : type("0 join")) field.handle(key, kLine);
  field.handle(KeyEvent{GetParam()}, kLine);
  // Comparing the whole list checks both that the handler received the key pressed and that it ran
  // exactly once.
  EXPECT_EQ(got, std::vector<Key>{GetParam()});
  EXPECT_EQ(field.get_text(), "0 join");
}

// With no naming function given, gtest labels these cases by index, 0 to 5 in this order.
INSTANTIATE_TEST_SUITE_P(InputField, Completion,
                         ::testing::Values(Key::Enter, Key::Escape, Key::Tab, Key::BackTab, Key::Up,
                                           Key::Down));

// The handler calls set_text while handle() is still running for Enter, so handle() must not go on
// with a cursor of 3 in a text that is now empty. The "y" typed next has to land at the start,
// giving cursor 1.
TEST(InputField, HandlerMayEmptyTheField) {
  tui::InputField field;
  std::string submitted;
  field.set_done_handler([&](Key) {
    // Read before the next line empties the field, or there would be nothing left to submit.
    submitted = field.get_text();
    field.set_text("");
  });
  for (const auto& key : type("2 x") + k(Key::Enter) + type("y")) field.handle(key, kLine);
  EXPECT_EQ(submitted, "2 x");
  EXPECT_EQ(field.get_text(), "y");
  EXPECT_EQ(field.cursor(), 1);
}

// The line colour is the background expected across the whole first row, including the cells after
// the text.
struct ColourCase {
  bool focused;
  tui::Color line;
};

class Colours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Colours, FirstLineGreenBelowBlackTextWhite) {
  tui::InputField field;
  // set_text leaves the cursor after the last character, which is why the focused case expects it
  // at column 2.
  field.set_text("ab");
  field.set_focused(GetParam().focused);
  tui::Canvas canvas(6, 3);
  field.draw(canvas, {0, 0, 6, 3});
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(canvas.at(x, 0).bg, GetParam().line);
    EXPECT_EQ(canvas.at(x, 1).bg, tui::kBlack);
    EXPECT_EQ(canvas.at(x, 2).bg, tui::kBlack);
  }
  EXPECT_EQ(canvas.at(0, 0).fg, tui::kWhite);
  EXPECT_EQ(canvas.row_text(0), "ab    ");
  if (GetParam().focused)
    EXPECT_EQ(canvas.cursor, (tui::Cursor{2, 0, true}));
  else
    EXPECT_FALSE(canvas.cursor.visible);
}

INSTANTIATE_TEST_SUITE_P(InputField, Colours,
                         ::testing::Values(ColourCase{true, tui::Color::rgb(0, 128, 0)},
                                           ColourCase{false, tui::Color::rgb(0, 100, 0)}),
                         [](const ::testing::TestParamInfo<ColourCase>& c) {
                           return std::string(c.param.focused ? "Focused" : "Unfocused");
                         });

TEST(InputField, LongTextScrollsToKeepTheCursorInView) {
  tui::InputField field;
  field.set_focused(true);
  const tui::Rect area{0, 0, 5, 1};
  for (const auto& key : type("abcdefgh")) field.handle(key, area);
  tui::Canvas canvas(5, 1);
  field.draw(canvas, area);
  // The cursor after "h" needs a column of its own, so five columns hold four characters and a
  // blank, and the view starts at index 4.
  EXPECT_EQ(canvas.row_text(0), "efgh ");
  EXPECT_EQ(canvas.cursor.x, 4);

  // A click lands on the character under the pointer, counted from what is shown.
  field.handle(tui::MouseEvent{tui::MouseEvent::Kind::Press, 0, 1, 0}, area);
  // The view starts at index 4 and the click is at column 1, so the cursor goes to 4 + 1 = 5.
  EXPECT_EQ(field.cursor(), 5);

  field.handle(k(Key::Home), area);
  field.draw(canvas, area);
  EXPECT_EQ(canvas.row_text(0), "abcde");
  EXPECT_EQ(canvas.cursor.x, 0);
}

TEST(InputField, SetTextKeepsMarksAndDropsControls) {
  tui::InputField field;
  field.set_text("a\tb\x1b[31m\u202Ee\u0301\u200D");
  // The tab, the escape character and U+202E are dropped, but "[31m" is ordinary text once its
  // escape is gone. What stays is nine code points, counting the accent and the joiner.
  EXPECT_EQ(field.get_text(), "ab[31me\u0301\u200D");
  EXPECT_EQ(field.cursor(), 9);
}

// The terminal draws a mark over the character before it, in that character's cell: the
// field's cells hold each character with its marks, and the columns count characters.
TEST(InputField, MarksAreDrawnOverTheirCharacter) {
  struct Case {
    const char* typed;
    const char* row;
    int cursor_x;
  };
  // Rows are padded to five columns. In the second case the wide character fills columns 0 and 1,
  // so "y" is at 2 and the cursor at 3, although three code points were typed.
  for (Case c : {Case{"e\u0301x", "e\u0301x   ", 2},
                 Case{"\u6F22\u0301y", "\u6F22\u0301y  ", 3},
                 Case{"\u2764\uFE0F\u200D!", "\u2764\uFE0F\u200D!   ", 2},
                 // Marks with no character before them are drawn over a blank.
                 Case{"\u0301\u0302a", " \u0301\u0302a   ", 2}}) {
    tui::InputField field;
    field.set_focused(true);
    for (const auto& key : type(c.typed)) field.handle(key, kLine);
    tui::Canvas canvas(5, 1);
    field.draw(canvas, {0, 0, 5, 1});
    EXPECT_EQ(canvas.row_text(0), c.row) << c.typed;
    EXPECT_EQ(canvas.cursor.x, c.cursor_x) << c.typed;
    // The blank drawn under leading marks exists only on the canvas and must not get into the
    // text.
    EXPECT_EQ(field.get_text(), c.typed);
  }
}

// Scrolling and clicks count columns, not code points: marks take none.
TEST(InputField, MarksTakeNoColumnWhenScrollingOrClicking) {
  tui::InputField field;
  field.set_focused(true);
  const tui::Rect area{0, 0, 4, 1};
  for (const auto& key : type("a\u0301\u0302b\u0301cde")) field.handle(key, area);
  tui::Canvas canvas(4, 1);
  field.draw(canvas, area);
  // Five characters and the cursor need six columns and there are four, so "a" and "b" scroll out
  // together with their marks.
  EXPECT_EQ(canvas.row_text(0), "cde ");
  field.handle(k(Key::Home), area);
  field.draw(canvas, area);
  EXPECT_EQ(canvas.row_text(0), "a\u0301\u0302b\u0301cd");
  // Column 2 shows "c". Before it come three code points for the marked "a" and two for the marked
  // "b", hence 5.
  field.handle(tui::MouseEvent{tui::MouseEvent::Kind::Press, 0, 2, 0}, area);
  EXPECT_EQ(field.cursor(), 5);  // before "c"
}

// The focused line is marked to stand out, which a terminal without colours shows in
// reverse video; unfocused, nothing is.
TEST(InputField, FocusedLineStandsOut) {
  for (bool focused : {true, false}) {
    tui::InputField field;
    field.set_text("ab");
    field.set_focused(focused);
    tui::Canvas canvas(4, 2);
    field.draw(canvas, {0, 0, 4, 2});
    for (int x = 0; x < 4; ++x) {
      // Exact equality also rules out any other attribute on the focused line.
      EXPECT_EQ(canvas.at(x, 0).attrs, focused ? tui::kStandout : 0) << focused << x;
      EXPECT_EQ(canvas.at(x, 1).attrs, 0) << focused << x;
    }
  }
}

TEST(InputField, ClickPlacesTheCursorOrAtTheEnd) {
  tui::InputField field;
  field.set_text("abcdef");
  const tui::Rect area{3, 2, 10, 3};
  // Mouse positions are those of the screen, not of the field: x 5 in an area starting at 3 is
  // column 2.
  field.handle(tui::MouseEvent{tui::MouseEvent::Kind::Press, 0, 5, 2}, area);
  EXPECT_EQ(field.cursor(), 2);
  // Column 9 lies past the six characters but still inside the area. The earlier click matters
  // here, since set_text had already put the cursor at 6.
  field.handle(tui::MouseEvent{tui::MouseEvent::Kind::Press, 0, 12, 2}, area);
  EXPECT_EQ(field.cursor(), 6);
}

}  // namespace

namespace {

// A paste far beyond the line: what fits is kept, whole characters only, the rest dropped,
// and the line says so until it is emptied; editing within the limit goes on as ever.
TEST(InputField, LineHoldsAtMost4KiBAndShowsThatItWasCut) {
  struct Case {
    const char* name;
    std::string pasted;
    std::size_t kept_bytes;
  };
  const Case cases[] = {
      {"Ascii", std::string(2 * 1024 * 1024, 'x'), 4096},
      // Three bytes a character: 1365 of them fit, the 1366th would end past the limit.
      {"ThreeByteCharacters", [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "\xe2\x9c\x93";
         return s;
       }(), 1365 * 3},
      {"ExactlyFull", std::string(4096, 'y'), 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tui::InputField field;
    field.set_focused(true);
    const tui::Rect area{0, 0, 60, 3};
    // As in type(), decode_utf8 advances i.
    for (std::size_t i = 0; i < c.pasted.size();) {
      tui::KeyEvent key{Key::Char, tui::decode_utf8(c.pasted, i)};
      key.pasted = true;
      field.handle(key, area);
    }
    EXPECT_EQ(field.get_text(), c.pasted.substr(0, c.kept_bytes));
    // A text of exactly 4096 bytes fits whole and must not count as cut.
    const bool cut = c.pasted.size() > c.kept_bytes;
    EXPECT_EQ(field.cut(), cut);
    tui::Canvas canvas(60, 3);
    field.draw(canvas, area);
    // The notice goes on the row below the input line, and the comparison with cut also checks
    // that it is absent when nothing was dropped.
    EXPECT_EQ(canvas.row_text(1).starts_with(tui::kCutNotice), cut) << canvas.row_text(1);
    // Room made by deleting takes characters again; the line stays marked as cut.
    field.handle(k(Key::Backspace), area);
    // In the 4096-byte cases the Backspace before this is what makes room: the line drops to 4095
    // bytes and "z" fills it again.
    field.handle(KeyEvent{Key::Char, U'z'}, area);
    EXPECT_EQ(field.get_text().back(), 'z');
    EXPECT_EQ(field.cut(), cut);
    field.handle(ctrl(U'u'), area);
    EXPECT_FALSE(field.cut());
    field.draw(canvas, area);
    // The canvas still holds the notice from the earlier draw, so drawing has to overwrite that
    // row with blanks.
    EXPECT_EQ(canvas.row_text(1), std::string(60, ' '));
  }
}

// Emptying the field through set_text clears the mark, just as Ctrl+U does.
TEST(InputField, SetTextIsCutToTheLimitToo) {
  tui::InputField field;
  field.set_text(std::string(5000, 'a'));
  EXPECT_EQ(field.get_text(), std::string(4096, 'a'));
  EXPECT_TRUE(field.cut());
  field.set_text("");
  EXPECT_FALSE(field.cut());
}

}  // namespace
