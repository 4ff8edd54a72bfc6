#include "tui/text_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <functional>
#include <vector>

#include "draw_helpers.hpp"

namespace {

using testing_draw::render;
using Lines = std::vector<std::string>;

struct WrapCase {
  std::string text;
  int width;
  Lines want;
};

class Wrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrap, BreaksByCharacterAtTheWidth) {
  EXPECT_EQ(tui::wrap_text(GetParam().text, GetParam().width), GetParam().want);
}

// A tab counts as four spaces and may be split: at width 3 "a\tb" gives "a" with two of them, then
// the other two with b. 日 takes two columns, so after "ab" at width 3 it moves to the next line. A
// newline at the very end adds no empty line, while two in a row inside the text make one.
INSTANTIATE_TEST_SUITE_P(
    TextView, Wrap,
    ::testing::Values(WrapCase{"", 5, {}}, WrapCase{"abcdefg", 3, {"abc", "def", "g"}},
                      WrapCase{"ab cd ef", 4, {"ab c", "d ef"}},  // not at word boundaries
                      WrapCase{"a\tb", 10, {"a    b"}}, WrapCase{"a\tb", 3, {"a  ", "  b"}},
                      WrapCase{"line\n", 10, {"line"}}, WrapCase{"a\n\nb", 10, {"a", "", "b"}},
                      WrapCase{"[red]x[-]", 20, {"[red]x[-]"}},
                      WrapCase{"日本語", 4, {"日本", "語"}}, WrapCase{"ab日", 3, {"ab", "日"}}));

// A text of n hard lines of varying lengths, with tabs, wide characters and carriage returns,
// so that screen lines break inside tabs and before wide characters.
std::string mixed_text(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += std::string(static_cast<std::size_t>(i % 13), 'a' + static_cast<char>(i % 26));
    if (i % 3 == 0) text += "\t";
    if (i % 5 == 0) text += "日本\r";
    // Pieces whose number divides by 7 get no newline and run into the next: piece 0 is a tab, 日本
    // and a carriage return, followed on the same line by the "b" of piece 1.
    if (i % 7 != 0) text += "\n";
  }
  return text;
}

TEST(WrapIndex, AnyRunOfLinesIsTheSameAsWrappingTheWholeText) {
  struct Case {
    std::string text;
    int width;
  };
  const std::vector<Case> cases = {
      {"", 5}, {"\n", 3}, {"a\n\n", 3}, {"ab\t", 3}, {mixed_text(200), 1},
      {mixed_text(200), 3}, {mixed_text(200), 7}, {std::string(5000, 'x'), 9},
      {std::string(300, '\n'), 4}, {mixed_text(40) + "\n", 2}};
  for (const Case& c : cases) {
    const Lines whole = tui::wrap_text(c.text, c.width);
    tui::WrapIndex index;
    index.build(c.text, c.width);
    ASSERT_EQ(index.line_count(), static_cast<int>(whole.size())) << c.width;
    EXPECT_EQ(tui::count_wrapped_lines(c.text, c.width, 1 << 30), index.line_count());
    const int n = index.line_count();
    // The first lines as the build passes them, in place of what the vector held.
    for (int head_lines : {0, 1, 4, n + 2}) {
      Lines head = {"stale", "lines"};
      tui::WrapIndex again;
      again.build(c.text, c.width, &head, head_lines);
      const auto end = std::min<std::size_t>(whole.size(), static_cast<std::size_t>(head_lines));
      EXPECT_EQ(head, Lines(whole.begin(), whole.begin() + static_cast<long>(end)))
          << "width " << c.width << ", " << head_lines << " lines";
      EXPECT_EQ(again.line_count(), n);
    }
    // Each run replaces what the last one left, whatever its length.
    Lines got = {"stale", "lines", "left", "over", "from before"};
    for (int first : {0, 1, tui::WrapIndex::kStride - 1, tui::WrapIndex::kStride,
                      tui::WrapIndex::kStride + 5, n / 2, n - 3, n - 1}) {
      if (first < 0 || first >= n) continue;
      index.lines(c.text, first, 4, got);
      const auto end = std::min<std::size_t>(whole.size(), static_cast<std::size_t>(first) + 4);
      EXPECT_EQ(got, Lines(whole.begin() + first, whole.begin() + static_cast<long>(end)))
          << "width " << c.width << " from line " << first;
    }
  }
}

// What a pane of width by height shows of text: its last lines, wrapped one column
// narrower when a scroll bar is needed, padded to the text's width.
Lines expected_end(const std::string& text, int width, int height) {
  Lines lines = tui::wrap_text(text, width);
  int text_w = width;
  // One more pass is enough, since wrapping narrower never gives fewer lines.
  if (static_cast<int>(lines.size()) > height) lines = tui::wrap_text(text, --text_w);
  Lines out;
  for (int row = 0; row < height; ++row) {
    const int i = std::max(0, static_cast<int>(lines.size()) - height) + row;
    std::string line = i < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(i)] : "";
    // line.size() counts bytes, so this needs text whose characters take one byte and one column
    // each. A line longer than text_w would turn the difference into a huge count.
    out.push_back(line + std::string(static_cast<std::size_t>(text_w) - line.size(), ' '));
  }
  return out;
}

// The wrapping is kept between draws: every change and every new size must still show the
// text as it stands.
TEST(TextView, ShowsTheTextAsItStandsAfterEveryChangeAndResize) {
  tui::TextView view;
  std::string text = "Result: ";
  for (int i = 0; i < 2000; ++i) {
    text += "{";
    text += std::to_string(i);
    text += "}";
  }
  struct Step {
    std::function<void()> change;
    int width, height;
  };
  // The steps share one view, so each starts from the wrapping left by the one before. An empty
  // change draws the same text again, at the same size or a new one.
  const std::vector<Step> steps = {
      {[&] { view.set_text(text); }, 9, 2},  {[] {}, 9, 2},
      {[&] { view.write("<end>"); }, 9, 2},  {[] {}, 6, 3},
      {[] {}, 6, 4},                         {[&] { view.clear(); }, 6, 3},
      {[&] { view.write("ab\ncd"); }, 6, 3}, {[&] { view.set_text("x\ny\nz"); }, 6, 3},
      {[&] { view.write("\nw"); }, 6, 3},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    s.change();
    const Lines want = expected_end(view.text(), s.width, s.height);
    Lines got = render(view, s.width, s.height);
    // Cutting to the expected length drops the scroll bar's column: at width 9 with a bar, the
    // wanted row has 8 bytes and the bar's character comes after them.
    for (std::size_t row = 0; row < got.size(); ++row) got[row].resize(want[row].size());
    EXPECT_EQ(got, want) << "step " << i;
  }
}

TEST(TextView, CentresLineByLineWhiteOnBlack) {
  tui::TextView view;
  view.set_align(tui::Align::Center);
  view.set_text("ab\nabcd");
  tui::Canvas canvas(8, 3);
  view.draw(canvas, {0, 0, 8, 3});
  EXPECT_EQ(testing_draw::rows(canvas), (Lines{"   ab   ", "  abcd  ", "        "}));
  EXPECT_EQ(canvas.at(3, 0).fg, tui::kWhite);
  EXPECT_EQ(canvas.at(3, 0).bg, tui::kBlack);
  EXPECT_EQ(canvas.at(7, 2).bg, tui::kBlack);
}

TEST(TextView, TallTextShowsItsLastLinesWithAScrollBar) {
  tui::TextView view;
  view.set_text("1\n2\n3\n4\n5");
  const Lines got = render(view, 4, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].substr(0, 3), "3  ");
  EXPECT_EQ(got[1].substr(0, 3), "4  ");
  EXPECT_EQ(got[2].substr(0, 3), "5  ");
  // The bar's thumb sits at the bottom of the rightmost column.
  EXPECT_EQ(got[0].substr(3), "░");
  EXPECT_EQ(got[2].substr(3), "█");
}

TEST(TextView, ScrollBarColumnIsTakenFromTheTextWidth) {
  tui::TextView view;
  view.set_text("abcdefgh");  // one line at width 8, but two lines are more than fit
  const Lines got = render(view, 4, 1);
  // Wrapped at 3 because the bar takes the fourth column; the end shows.
  EXPECT_EQ(got[0].substr(0, 2), "gh");
}

TEST(TextView, WheelScrollsBackAndForthWithinTheText) {
  tui::TextView view;
  view.set_text("1\n2\n3\n4\n5");
  const tui::Rect area{0, 0, 4, 2};
  tui::Canvas canvas(4, 2);
  view.draw(canvas, area);
  EXPECT_EQ(canvas.row_text(0).substr(0, 1), "4");
  for (int i = 0; i < 10; ++i)
    view.handle(tui::MouseEvent{tui::MouseEvent::Kind::WheelUp, 0, 0, 0}, area);
  view.draw(canvas, area);
  EXPECT_EQ(canvas.row_text(0).substr(0, 1), "1");
  view.handle(tui::MouseEvent{tui::MouseEvent::Kind::WheelDown, 0, 0, 0}, area);
  view.draw(canvas, area);
  EXPECT_EQ(canvas.row_text(0).substr(0, 1), "2");
}

// Drawn over its last drawing, the view leaves exactly the cells a fresh drawing would, and
// writes only the rows whose line changed unless the scroll bar, the alignment or the canvas
// did. The pane sits inside a larger canvas whose other cells must stay untouched.
TEST(TextView, DrawnOverItsLastDrawingWritesOnlyTheRowsThatChanged) {
  tui::TextView view;
  view.set_align(tui::Align::Center);
  const tui::Rect area{1, 1, 12, 4};
  auto surrounded = [] {
    tui::Canvas c(14, 6);
    for (int y = 0; y < 6; ++y) c.put_row(0, y, 14, U'x', tui::kWhite, tui::kBlack, {0, 0, 14, 6});
    return c;
  };
  tui::Canvas canvas = surrounded();
  tui::Canvas elsewhere(14, 6);
  const std::vector<int> all = {0, 1, 2, 3};
  struct Step {
    std::string what;
    std::function<void()> change;
    std::vector<int> rows_written;  // rows of the pane
  };
  const std::vector<Step> steps = {
      {"first drawing", [&] { view.set_text("Life: 5\nEnemy: 7\nTurn"); }, all},
      {"one line changed", [&] { view.set_text("Life: 4\nEnemy: 7\nTurn"); }, {0}},
      {"nothing changed", [&] { view.set_text("Life: 4\nEnemy: 7\nTurn"); }, {}},
      {"a line gone", [&] { view.set_text("Life: 4\nEnemy: 7"); }, {2}},
      {"a line longer, one new", [&] { view.write("77\nTurn"); }, {1, 2}},
      {"wide characters and a tab", [&] { view.set_text("Life: 4\n\u65e5\u672c\tx\nTurn"); }, {1}},
      {"taller: the bar comes", [&] { view.write("\nA\nB"); }, all},
      {"a new last line moves the rest up",
       [&] { view.write("\nC"); }, all},
      {"scrolled back",
       [&] { view.handle(tui::MouseEvent{tui::MouseEvent::Kind::WheelUp, 0, 0, 0}, area); }, all},
      {"aligned right", [&] { view.set_align(tui::Align::Right); }, all},
      {"shorter: the bar goes", [&] { view.set_text("Life: 3"); }, all},
      {"drawn in another canvas meanwhile",
       [&] {
         view.set_text("Life: 2");
         view.draw(elsewhere, area);
       },
       all},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    canvas.mark_clean();
    view.draw_over_last(canvas, area);
    tui::TextView copy = view;
    tui::Canvas fresh = surrounded();
    copy.draw(fresh, area);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 14; ++x) ASSERT_EQ(canvas.at(x, y), fresh.at(x, y)) << x << "," << y;
      const tui::Canvas::Span written = canvas.dirty(y);
      const bool want = std::find(step.rows_written.begin(), step.rows_written.end(),
                                  y - area.y) != step.rows_written.end();
      EXPECT_EQ(written.lo < written.hi, want) << "row " << y;
      // A fill notes the column either side, for a wide character it cuts.
      if (written.lo < written.hi) {
        EXPECT_GE(written.lo, area.x - 1);
        EXPECT_LE(written.hi, area.x + area.w + 1);
      }
    }
  }
}

TEST(TextView, ClearEmptiesWithoutTheHandlerAndWriteAppendsWithIt) {
  tui::TextView view;
  int changes = 0;
  view.set_change_handler([&] { ++changes; });
  view.set_text("old");
  view.clear();
  EXPECT_EQ(changes, 1);
  view.write("Result: ");
  view.write("x");
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(view.text(), "Result: x");
}

// The handler runs once the view holds the new text, and may replace itself.
TEST(TextView, ChangeHandlerSeesTheNewTextAndMayReplaceItself) {
  tui::TextView view;
  std::vector<std::string> seen;
  view.set_change_handler([&] {
    seen.push_back(view.text());
    view.set_change_handler([&] { seen.push_back("second:" + view.text()); });
  });
  view.write("hello");
  view.set_text("bye");
  EXPECT_EQ(seen, (std::vector<std::string>{"hello", "second:bye"}));
}

}  // namespace
