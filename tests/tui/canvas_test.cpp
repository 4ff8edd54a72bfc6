/*
 * Checks the UTF-8 codec, the column width and class of characters, and the grid of cells that
 * text is drawn into. Most canvas tests draw on a small canvas, then read it back as text with
 * row_text() or cell by cell with at(), where width, colours, marks and attributes show. The range
 * from dirty() tells which columns of a row were noted as written, and mark_clean() resets it
 * before the write under test. The two comparison tests draw the same thing twice, by a bulk call
 * and by single puts, and require equal cells.
 */
#include "tui/canvas.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tui {
namespace {

// Larger than any canvas here, so that with this clip only the canvas's own edges cut.
const Rect kAll{0, 0, 1000, 1000};
const Color kRed = Color::rgb(255, 0, 0);

// The samples encode to one, two, three, four and four bytes; the last is the highest code point
// there is. The index must end exactly past the bytes that were appended.
TEST(Utf8, RoundTripsEveryLength) {
  for (char32_t ch : {U'a', U'é', U'€', U'\U0001F0A1', U'\U0010FFFF'}) {
    std::string s;
    append_utf8(s, ch);
    std::size_t i = 0;
    EXPECT_EQ(decode_utf8(s, i), ch);
    EXPECT_EQ(i, s.size());
  }
}

TEST(Utf8, InvalidInputGivesReplacementAndAdvancesOne) {
  struct Case {
    std::string bytes;
  };
  for (const std::string& bytes : {std::string("\x80"), std::string("\xc0\xaf"),  // overlong
                                   std::string("\xed\xa0\x80"),                   // surrogate
                                   std::string("\xf4\x90\x80\x80"),  // past U+10FFFF
                                   std::string("\xe2\x82"),          // cut short
                                   std::string("\xc3" "a")}) {
    std::size_t i = 0;
    EXPECT_EQ(decode_utf8(bytes, i), U'\uFFFD') << testing::PrintToString(bytes);
    // One byte, even where more of the sequence looked plausible: after "\xe2\x82" decoding
    // resumes at \x82, and after "\xc3" the letter a is still there to be read. That literal is
    // split because a is a hex digit and would otherwise join the escape.
    EXPECT_EQ(i, 1u);
  }
}

// Width counts columns, not bytes: combining marks and controls take 0, CJK, Hangul, emoji and
// fullwidth forms 2, and box-drawing lines and the ellipsis 1.
TEST(CharWidth, Classes) {
  struct Case {
    char32_t ch;
    int width;
  };
  for (Case c : {Case{U'a', 1}, Case{U'─', 1}, Case{U'…', 1}, Case{U'é', 1}, Case{U'\u0301', 0},
                 Case{U'\t', 0}, Case{U'\x7f', 0}, Case{U'漢', 2}, Case{U'한', 2},
                 Case{U'\U0001F600', 2}, Case{U'Ａ', 2}}) {
    EXPECT_EQ(char_width(c.ch), c.width) << static_cast<unsigned>(c.ch);
  }
}

TEST(Canvas, PrintClipsToCanvasAndClip) {
  Canvas c(6, 2);
  // The result is the width of the whole text, 8, though only five characters fit from column 1.
  EXPECT_EQ(c.print(1, 0, "abcdefgh", kWhite, kBlack, kAll), 8);
  EXPECT_EQ(c.row_text(0), " abcde");
  // Starting at -2, x and y fall left of the canvas, so z lands in column 0 and w in column 1.
  c.print(-2, 1, "xyzw", kWhite, kBlack, Rect{0, 1, 3, 1});
  EXPECT_EQ(c.row_text(1), "zw    ");
  c.print(0, 5, "off", kWhite, kBlack, kAll);  // below the canvas: nothing
  EXPECT_EQ(c.at(1, 0).fg, kWhite);
  EXPECT_EQ(c.at(1, 0).bg, kBlack);
  EXPECT_EQ(c.at(0, 0), Cell{});
}

TEST(Canvas, WideCharacterTakesTwoCells) {
  Canvas c(5, 1);
  EXPECT_EQ(c.print(0, 0, "漢a", kWhite, kBlack, kAll), 3);
  EXPECT_EQ(c.at(0, 0).width, 2);
  // Width 0 marks the second half of a wide character; row_text() gives no text for it, so five
  // columns read back as four characters.
  EXPECT_EQ(c.at(1, 0).width, 0);
  EXPECT_EQ(c.row_text(0), "漢a  ");
}

TEST(Canvas, WideCharacterWithoutRoomBecomesBlank) {
  Canvas c(3, 1);
  // The character needs columns 2 and 3, and the canvas ends at 2. The cell still takes the new
  // background, so a coloured area has no gap at its edge.
  c.print(2, 0, "漢", kWhite, kRed, kAll);
  EXPECT_EQ(c.row_text(0), "   ");
  EXPECT_EQ(c.at(2, 0).width, 1);
  EXPECT_EQ(c.at(2, 0).bg, kRed);
}

TEST(Canvas, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  struct Case {
    int x;
    const char* expected;
  };
  // The wide character covers columns 0 and 1; whichever half is hit, the other must become a
  // blank of width 1.
  for (Case t : {Case{0, "x   "}, Case{1, " x  "}}) {
    Canvas c(4, 1);
    c.print(0, 0, "漢", kWhite, kBlack, kAll);
    c.put(t.x, 0, U'x', kWhite, kBlack, kAll);
    EXPECT_EQ(c.row_text(0), t.expected) << t.x;
    for (int x = 0; x < 4; ++x) EXPECT_EQ(c.at(x, 0).width, 1) << t.x << "," << x;
  }
}

TEST(Canvas, WideOverWideLeavesNoOrphan) {
  Canvas c(4, 1);
  c.print(1, 0, "漢", kWhite, kBlack, kAll);
  // This covers columns 0 and 1, so it takes only the first half of the character at 1 and 2;
  // column 2 must not stay a second half on its own.
  c.print(0, 0, "字", kWhite, kBlack, kAll);
  EXPECT_EQ(c.row_text(0), "字  ");
  EXPECT_EQ(c.at(2, 0).width, 1);
}

// Printing a run of ASCII takes a quicker way than a put per character: it must leave every
// cell, and the columns noted as written, as the puts would, whatever wide characters the row
// held where the run begins, ends or passes, and wherever the clip cuts it.
TEST(Canvas, AsciiRunsLeaveTheCellsThatPutsWould) {
  const char* backgrounds[] = {"", "漢字漢字漢", "a漢b字c漢d", " 漢  漢  漢"};
  const char* texts[] = {"ab", "abc", "abcdef", "ab漢cd", "x\x01yz", "0123456789AB"};
  for (const char* back : backgrounds)
    for (const char* text : texts)
      for (int x = -2; x < 12; ++x)
        for (const Rect clip : {kAll, Rect{1, 0, 7, 1}, Rect{3, 0, 2, 1}}) {
          Canvas fast(12, 1), slow(12, 1);
          fast.print(0, 0, back, kWhite, kBlack, kAll);
          slow.print(0, 0, back, kWhite, kBlack, kAll);
          // Taken after the background is drawn and before the print, to tell later which cells
          // the print changed.
          const Canvas before = fast;
          fast.mark_clean();
          fast.print(x, 0, text, kRed, kBlack, clip);
          std::string_view rest(text);
          int col = x;
          // No increment here: decode_utf8 moves i past each character.
          for (std::size_t i = 0; i < rest.size();) {
            const char32_t ch = decode_utf8(rest, i);
            slow.put(col, 0, ch, kRed, kBlack, clip);
            col += char_width(ch);
          }
          const auto where = std::string(back) + " | " + text + " at " + std::to_string(x) +
                             " clip " + std::to_string(clip.x) + "+" + std::to_string(clip.w);
          for (int c = 0; c < 12; ++c) {
            EXPECT_EQ(fast.at(c, 0), slow.at(c, 0)) << where << ", column " << c;
            // Checked one way only: a changed cell must lie in the half-open range lo to hi, but
            // the range may also cover cells that did not change.
            if (!(fast.at(c, 0) == before.at(c, 0))) {
              EXPECT_TRUE(c >= fast.dirty(0).lo && c < fast.dirty(0).hi) << where << ", column " << c;
            }
          }
        }
}

// A row of one character, as the rules of a table are drawn, against a put per character.
TEST(Canvas, RowsOfOneCharacterLeaveTheCellsThatPutsWould) {
  const char* backgrounds[] = {"", "漢字漢字漢", "a漢b字c漢d"};
  for (const char* back : backgrounds)
    for (const char32_t ch : {U'\u2500', U'x', U'漢'})
      for (int count : {1, 2, 3, 7, 20})
        for (int x = -2; x < 12; ++x)
          for (const Rect clip : {kAll, Rect{1, 0, 7, 1}}) {
            Canvas fast(12, 1), slow(12, 1);
            fast.print(0, 0, back, kWhite, kBlack, kAll);
            slow.print(0, 0, back, kWhite, kBlack, kAll);
            const Canvas before = fast;
            fast.mark_clean();
            fast.put_row(x, 0, count, ch, kRed, kBlack, clip);
            // The count is in characters, not columns: three wide ones from column 1 go to columns
            // 1, 3 and 5.
            for (int k = 0; k < count; ++k) slow.put(x + k * char_width(ch), 0, ch, kRed, kBlack, clip);
            const auto where = std::string(back) + " | " + std::to_string(count) + " of U+" +
                               std::to_string(static_cast<unsigned>(ch)) + " at " + std::to_string(x);
            for (int c = 0; c < 12; ++c) {
              EXPECT_EQ(fast.at(c, 0), slow.at(c, 0)) << where << ", column " << c;
              if (!(fast.at(c, 0) == before.at(c, 0))) {
                EXPECT_TRUE(c >= fast.dirty(0).lo && c < fast.dirty(0).hi) << where << ", column " << c;
              }
            }
          }
}

TEST(Canvas, CombiningMarksAndControlsTakeNoCell) {
  Canvas c(4, 1);
  // The accent and the control add no column, so x lands in column 1 and the result is 2. print()
  // drops the accent; the put() that takes marks keeps it.
  EXPECT_EQ(c.print(0, 0, "e\u0301\x01x", kWhite, kBlack, kAll), 2);
  EXPECT_EQ(c.row_text(0), "ex  ");
}

// The two classes exclude each other. Joiners and variation selectors follow the character before
// them, while direction marks such as U+200E count as controls; a no-break space is neither.
TEST(CharClasses, FollowersAndControls) {
  for (char32_t ch : {U'\u0301', U'\u20DD', U'\u200C', U'\u200D', U'\uFE0F', U'\U000E0100'})
    EXPECT_TRUE(joins_previous(ch) && !is_control(ch)) << static_cast<unsigned>(ch);
  for (char32_t ch : {U'\0', U'\x1b', U'\x7f', U'\x85', U'\u200E', U'\u202E', U'\u2067'})
    EXPECT_TRUE(is_control(ch) && !joins_previous(ch)) << static_cast<unsigned>(ch);
  for (char32_t ch : {U'a', U' ', U'\u00A0', U'漢', U'\U0001F468'})
    EXPECT_FALSE(is_control(ch) || joins_previous(ch)) << static_cast<unsigned>(ch);
}

// The same marks get the same number wherever they are drawn, so that cells compare as bytes.
TEST(CellMarks, SameMarksSameNumber) {
  const std::uint16_t acute = intern_marks(U"\u0301");
  // 0 is kept for a cell without marks.
  EXPECT_NE(acute, 0);
  EXPECT_EQ(intern_marks(U"\u0301"), acute);
  EXPECT_NE(intern_marks(U"\u0301\u0302"), acute);
  EXPECT_EQ(marks_of(acute), U"\u0301");
  EXPECT_EQ(intern_marks(U""), 0);
  EXPECT_EQ(marks_of(0), U"");
  // Only followers are kept, and at most kMaxMarks of them.
  EXPECT_EQ(intern_marks(U"x\u0301\x07"), acute);
  EXPECT_EQ(marks_of(intern_marks(std::u32string(20, U'\u0300'))).size(), kMaxMarks);
}

TEST(CellMarks, KeptWithTheirCharacterAndClearedByAnyWrite) {
  Canvas c(5, 1);
  c.put(0, 0, U'e', U"\u0301", kWhite, kBlack, kAll);
  c.put(1, 0, U'漢', U"\uFE0F", kWhite, kBlack, kAll);
  c.put(3, 0, U'x', U"\u0301", kWhite, kBlack, Rect{0, 0, 3, 1});  // clipped away
  c.put(4, 0, U'漢', U"\u0301", kWhite, kBlack, kAll);  // no room: a blank, without marks
  EXPECT_EQ(c.row_text(0), "e\u0301漢\uFE0F  ");
  EXPECT_EQ(c.at(4, 0).marks, 0);
  EXPECT_NE(c.dirty(0).hi, 0);
  // The put() without marks replaces the whole cell, so the accent left by the earlier write must
  // go.
  c.put(0, 0, U'e', kWhite, kBlack, kAll);
  c.print(1, 0, "a", kWhite, kBlack, kAll);  // over the first half of the wide character
  EXPECT_EQ(c.row_text(0), "ea   ");
  c.put(0, 0, U'e', U"\u0301", kWhite, kBlack, kAll);
  c.fill(Rect{0, 0, 1, 1}, kRed);
  EXPECT_EQ(c.at(0, 0), (Cell{U' ', 1, Color{}, kRed}));
}

TEST(CellAttrs, AddedOverAnAreaClearedByAnyWrite) {
  Canvas c(4, 2);
  c.mark_clean();
  // Columns 1 and 2; the height of 5 is cut to the canvas's two rows. The dirty range is therefore
  // 1 to 3, its end exclusive.
  c.add_attrs(Rect{1, 0, 2, 5}, kStandout);
  EXPECT_EQ(c.at(0, 0).attrs, 0);
  EXPECT_EQ(c.at(1, 0).attrs, kStandout);
  EXPECT_EQ(c.at(2, 1).attrs, kStandout);
  EXPECT_EQ(c.at(3, 1).attrs, 0);
  EXPECT_EQ(c.dirty(1).lo, 1);
  EXPECT_EQ(c.dirty(1).hi, 3);
  c.put(1, 0, U'x', kWhite, kBlack, kAll);
  c.print(2, 0, "y", kWhite, kBlack, kAll);
  c.fill(Rect{1, 1, 1, 1}, kBlack);
  EXPECT_EQ(c.at(1, 0).attrs, 0);
  EXPECT_EQ(c.at(2, 0).attrs, 0);
  EXPECT_EQ(c.at(1, 1).attrs, 0);
  EXPECT_EQ(c.at(2, 1).attrs, kStandout);
}

TEST(Canvas, FillPaintsBackgroundClipped) {
  Canvas c(4, 3);
  c.print(0, 1, "abcd", kWhite, kBlack, kAll);
  c.fill(Rect{2, 1, 10, 10}, kRed);
  EXPECT_EQ(c.row_text(1), "ab  ");
  EXPECT_EQ(c.at(3, 2).bg, kRed);
  EXPECT_EQ(c.at(1, 2).bg, Color{});
  EXPECT_EQ(c.at(0, 0), Cell{});
}

TEST(Canvas, FillSplittingAWideCharacterBlanksIt) {
  Canvas c(4, 1);
  c.print(0, 0, "漢", kWhite, kBlack, kAll);
  // The fill starts on the second half, yet column 0, outside the rectangle, must be blanked too.
  c.fill(Rect{1, 0, 3, 1}, kRed);
  EXPECT_EQ(c.row_text(0), "    ");
  EXPECT_EQ(c.at(0, 0).width, 1);
}

TEST(Canvas, ResizeBlanksAndHidesCursor) {
  Canvas c(2, 2);
  c.print(0, 0, "ab", kWhite, kBlack, kAll);
  c.cursor = {1, 1, true};
  // The text goes even where old and new sizes overlap, and the cursor's row 1 no longer exists.
  c.resize(3, 1);
  EXPECT_EQ(c.row_text(0), "   ");
  EXPECT_FALSE(c.cursor.visible);
}

}  // namespace
}  // namespace tui
