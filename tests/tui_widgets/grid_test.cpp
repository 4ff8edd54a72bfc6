/*
 * Checks how a grid divides a length into tracks, draws its items and their borders, routes keys
 * and clicks, and reuses its last drawing. The track tests call layout_tracks() directly; the
 * others give a grid pointers to widgets the test owns, then look at the text rows, areas, events
 * or draw counts that result. render() makes a new canvas on each call, so its callers see
 * complete drawings. The tests of reuse instead keep one grid and one canvas through several
 * frames, since a partial redraw depends on what the canvas already holds.
 */
#include "tui/grid.hpp"

#include <gtest/gtest.h>

#include "draw_helpers.hpp"
#include "tui/text_view.hpp"

namespace {

using testing_draw::Fill;
using testing_draw::render;
using tui::kFlexible;

// One split of a length: kFlexible entries share what the fixed sizes and the borders leave over.
struct TrackCase {
  std::vector<int> sizes;
  // The whole length, border cells included.
  int length;
  // With borders, n tracks also use up n + 1 cells: one before each track and one after the last.
  bool borders;
  std::vector<int> want;  // sizes
};

class TrackSizes : public ::testing::TestWithParam<TrackCase> {};

TEST_P(TrackSizes, FixedFirstThenFlexibleShares) {
  const auto& c = GetParam();
  const auto tracks = tui::layout_tracks(c.sizes, 0, c.length, c.borders);
  std::vector<int> got;
  for (const auto& t : tracks) got.push_back(t.size);
  EXPECT_EQ(got, c.want);
}

// In the first case five tracks need six border cells, so 40 - 6 - 9 fixed leaves 25, split 12 and
// 13. At 41 there are 26, which split evenly. With length 50, 50 - 4 - 60 is negative and the
// flexible track gets 0, not a negative size.
INSTANTIATE_TEST_SUITE_P(
    Grid, TrackSizes,
    ::testing::Values(
        // The remainder goes to the last flexible track.
        TrackCase{{3, kFlexible, kFlexible, 3, 3}, 40, true, {3, 12, 13, 3, 3}},
        TrackCase{{3, kFlexible, kFlexible, 3, 3}, 41, true, {3, 13, 13, 3, 3}},
        TrackCase{{30, kFlexible, 30}, 120, true, {30, 56, 30}},
        TrackCase{{30, kFlexible, 30}, 100, true, {30, 36, 30}},
        TrackCase{{30, kFlexible, 30}, 99, true, {30, 35, 30}},
        // No room left: flexible tracks shrink to nothing, fixed ones keep their size.
        TrackCase{{30, kFlexible, 30}, 50, true, {30, 0, 30}},
        TrackCase{{kFlexible, kFlexible, kFlexible}, 10, false, {3, 3, 4}}));

TEST(Grid, TrackStartsLeaveOneBorderBeforeEachTrack) {
  // The flexible track is 120 - 4 - 60 = 56 wide, so the starts are 1, 1 + 30 + 1 = 32 and 32 + 56
  // + 1 = 89. The last track ends at 118, leaving cell 119 for the closing border.
  const auto tracks = tui::layout_tracks({30, kFlexible, 30}, 0, 120, true);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].start, 1);
  EXPECT_EQ(tracks[1].start, 32);
  EXPECT_EQ(tracks[2].start, 89);
}

TEST(Grid, SpanningItemCoversInnerBorderAndJunctionsMeet) {
  Fill a(U'A'), b(U'B'), c(U'C');
  tui::Grid grid;
  grid.set_rows({1, 1});
  grid.set_columns({2, 2});
  grid.set_borders(true);
  grid.add_item(&a, 0, 0, 1, 1, 0, 0, false);
  grid.add_item(&b, 0, 1, 1, 1, 0, 0, false);
  // Row 1, column 0, one row high and two columns wide: its width is 2 + 1 + 2 = 5, taking in the
  // border cell between the columns.
  grid.add_item(&c, 1, 0, 1, 2, 0, 0, false);
  const std::vector<std::string> want = {
      "┌──┬──┐", "│AA│BB│", "├──┴──┤", "│CCCCC│", "└─────┘",
  };
  EXPECT_EQ(render(grid, 7, 5), want);
  EXPECT_EQ(c.last_area, (tui::Rect{1, 3, 5, 1}));
}

TEST(Grid, ItemBelowItsMinimumSizeLeavesItsAreaAndFrameBlank) {
  Fill a(U'A'), b(U'B'), c(U'C');
  tui::Grid grid;
  grid.set_rows({1, 1});
  grid.set_columns({2, 2});
  grid.set_borders(true);
  grid.add_item(&a, 0, 0, 1, 1, 0, 0, false);
  // The two numbers before the flag are the least height and width at which the item is shown.
  // They are held against the whole grid, not the item's own cell: 8 is more than the grid's 7
  // columns, so b is left out.
  grid.add_item(&b, 0, 1, 1, 1, 0, 8, false);
  // c needs a grid of 5 rows and is shown at exactly 5, although its own area is a single row.
  grid.add_item(&c, 1, 0, 1, 2, 5, 0, false);
  const std::vector<std::string> want = {
      "┌──┐   ", "│AA│   ", "├──┴──┐", "│CCCCC│", "└─────┘",
  };
  // Borders come from the shown items alone: a's corner still joins c's top edge as a tee, but the
  // right end is a plain corner because b has no side there.
  EXPECT_EQ(render(grid, 7, 5), want);
  // One line too short for c, so only a is left.
  const std::vector<std::string> short_want = {
      "┌──┐   ",
      "│AA│   ",
      "└──┘   ",
      "       ",
  };
  EXPECT_EQ(render(grid, 7, 4), short_want);
}

// The layout is kept between frames; whatever changes it must show in the next frame.
TEST(Grid, ChangesAfterAFrameShowInTheNext) {
  Fill a(U'A'), b(U'B');
  tui::Grid grid;
  grid.set_rows({1});
  grid.set_columns({2});
  grid.set_borders(true);
  grid.add_item(&a, 0, 0, 1, 1, 0, 0, false);
  EXPECT_EQ(render(grid, 4, 3), (std::vector<std::string>{"┌──┐", "│AA│", "└──┘"}));
  grid.set_columns({2, 1});
  grid.add_item(&b, 0, 1, 1, 1, 0, 0, false);
  EXPECT_EQ(render(grid, 6, 3), (std::vector<std::string>{"┌──┬─┐", "│AA│B│", "└──┴─┘"}));
  // Turning borders off also moves the tracks: they now start at 0 and 2, and the freed cells stay
  // blank.
  grid.set_borders(false);
  EXPECT_EQ(render(grid, 6, 3), (std::vector<std::string>{"AAB   ", "      ", "      "}));
}

TEST(Grid, BordersAreWhiteOnTheDefaultBackground) {
  Fill a(U'A');
  tui::Grid grid;
  grid.set_rows({1});
  grid.set_columns({1});
  grid.set_borders(true);
  grid.add_item(&a, 0, 0, 1, 1, 0, 0, false);
  tui::Canvas canvas(3, 3);
  grid.draw(canvas, {0, 0, 3, 3});
  EXPECT_EQ(canvas.at(0, 0).fg, tui::kWhite);
  EXPECT_EQ(canvas.at(0, 0).bg, tui::Color::terminal_default());
  EXPECT_EQ(canvas.at(1, 1).bg, tui::kBlack);
}

// Two panes side by side in a 7 by 3 area: borders at x = 0, 3 and 6, left at x = 1 to 2, right at
// x = 4 to 5. Nothing is drawn here, so handle() has to find the items from the area it is given.
class GridFocus : public ::testing::Test {
 protected:
  void SetUp() override {
    grid.set_rows({1});
    grid.set_columns({2, 2});
    grid.set_borders(true);
    grid.add_item(&left, 0, 0, 1, 1, 0, 0, false);
    // The last argument only marks the item: it gains focus when the grid does, not when it is
    // added.
    grid.add_item(&right, 0, 1, 1, 1, 0, 0, true);
  }
  static tui::Event press(int x, int y) {
    return tui::MouseEvent{tui::MouseEvent::Kind::Press, 0, x, y};
  }
  static tui::Event wheel(int x, int y) {
    return tui::MouseEvent{tui::MouseEvent::Kind::WheelUp, 0, x, y};
  }
  const tui::Rect area{0, 0, 7, 3};
  Fill left{U'L'}, right{U'R'};
  tui::Grid grid;
};

TEST_F(GridFocus, ItemMarkedForFocusGetsItWhenTheGridDoes) {
  EXPECT_FALSE(right.focused());
  grid.set_focused(true);
  EXPECT_TRUE(right.focused());
  EXPECT_FALSE(left.focused());
  grid.handle(tui::KeyEvent{tui::Key::Char, U'x'}, area);
  ASSERT_EQ(right.events.size(), 1u);
  EXPECT_EQ(right.last_area, (tui::Rect{4, 1, 2, 1}));
  EXPECT_TRUE(left.events.empty());
}

TEST_F(GridFocus, ClickMovesFocusAndKeysFollowIt) {
  grid.set_focused(true);
  grid.handle(press(1, 1), area);
  EXPECT_TRUE(left.focused());
  EXPECT_FALSE(right.focused());
  grid.handle(tui::KeyEvent{tui::Key::Char, U'x'}, area);
  EXPECT_EQ(left.events.size(), 2u);  // the click and the key
  EXPECT_TRUE(right.events.empty());
}

TEST_F(GridFocus, WheelGoesToTheItemUnderThePointerWithoutMovingFocus) {
  grid.set_focused(true);
  grid.handle(wheel(1, 1), area);
  EXPECT_EQ(left.events.size(), 1u);
  EXPECT_TRUE(right.focused());
}

TEST_F(GridFocus, ClickOnABorderChangesNothing) {
  grid.set_focused(true);
  EXPECT_FALSE(grid.handle(press(3, 1), area));
  EXPECT_TRUE(right.focused());
  EXPECT_TRUE(left.events.empty());
}

TEST(Grid, HiddenItemTakesNoClicks) {
  Fill small(U'S');
  tui::Grid grid;
  grid.set_rows({1});
  grid.set_columns({2});
  grid.set_borders(true);
  grid.add_item(&small, 0, 0, 1, 1, 0, 100, false);
  // The point (1, 1) would lie inside the item if it were shown; the minimum width of 100 against
  // a grid of 4 hides it.
  EXPECT_FALSE(grid.handle(tui::MouseEvent{tui::MouseEvent::Kind::Press, 0, 1, 1}, {0, 0, 4, 3}));
  EXPECT_FALSE(small.focused());
  EXPECT_TRUE(small.events.empty());
}

}  // namespace

namespace {

TEST(Grid, ItemNeverGetsMoreRoomThanTheGridHas) {
  testing_draw::Fill wide(U'W');
  tui::Grid grid;
  grid.set_rows({1, 3});
  grid.set_columns({5});
  grid.set_borders(true);
  grid.add_item(&wide, 0, 0, 1, 1, 0, 0, false);
  // The column wants 5 cells but only 3 remain after the left border, so the item is cut to 3 and
  // its right border falls outside.
  const std::vector<std::string> want = {"┌───", "│WWW", "└───"};
  EXPECT_EQ(testing_draw::render(grid, 4, 3), want);
  EXPECT_EQ(wide.last_area, (tui::Rect{1, 1, 3, 1}));
  // The second row lies wholly below the grid: an item there has no area at all.
  testing_draw::Fill below(U'B');
  // The first row takes y = 1 and the border y = 2, so this row starts at y = 3, just past the
  // grid's height.
  grid.add_item(&below, 1, 0, 1, 1, 0, 0, false);
  EXPECT_EQ(grid.item_area(&below, {0, 0, 4, 3}), tui::Rect{});
}

// A pane that reports its changes, as the real panes do, and counts its draws. What it
// shows is its letter, or its letter on only the first cell when it is "short".
class Counted : public tui::Widget {
 public:
  explicit Counted(char32_t ch) : ch_(ch) {}
  void set(char32_t ch, bool whole = true) {
    ch_ = ch;
    whole_ = whole;
    // Reports the change; without it a grid that reuses its last drawing would have no reason to
    // draw this pane again.
    touch();
  }
  void draw(tui::Canvas& canvas, const tui::Rect& area) override {
    ++draws;
    for (int x = area.x; x < area.x + (whole_ ? area.w : 1); ++x)
      canvas.put(x, area.y, ch_, tui::kWhite, tui::kBlack, area);
    // The cursor is only ever placed here, never hidden, so hiding it after a loss of focus is
    // left to the grid.
    if (focused()) canvas.cursor = {area.x, area.y, true};
  }
  bool focusable() const override { return true; }
  bool tracks_changes() const override { return true; }
  int draws = 0;

 private:
  char32_t ch_;
  bool whole_ = true;
};

class GridOverLastFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    grid.set_rows({1});
    grid.set_columns({2, 2, 2});
    grid.add_item(&a, 0, 0, 1, 1, 0, 0, false);
    grid.add_item(&b, 0, 1, 1, 1, 0, 0, true);
    grid.add_item(&plain, 0, 2, 1, 1, 0, 0, false);
    grid.set_focused(true);
  }
  // Draws over the canvas as the last frame left it; clearing it here would defeat the reuse under
  // test.
  std::string frame() {
    grid.draw(canvas, {0, 0, 6, 1});
    return canvas.row_text(0);
  }
  Counted a{U'a'}, b{U'b'};
  Fill plain{U'p'};
  tui::Grid grid;
  tui::Canvas canvas{6, 1};
};

TEST_F(GridOverLastFrame, DrawsAgainOnlyThePanesThatChanged) {
  EXPECT_EQ(frame(), "aabbpp");
  EXPECT_EQ(frame(), "aabbpp");
  EXPECT_EQ(a.draws, 1);
  EXPECT_EQ(b.draws, 1);
  a.set(U'x');
  EXPECT_EQ(frame(), "xxbbpp");
  EXPECT_EQ(a.draws, 2);
  EXPECT_EQ(b.draws, 1);
  EXPECT_EQ(plain.last_area.w, 2);  // a pane that reports nothing is drawn every frame
}

TEST_F(GridOverLastFrame, APaneDrawnAgainLeavesNothingOfItsLastDrawing) {
  frame();
  // Only the first cell is written this time, so the old "a" in the second must be blanked before
  // the pane draws.
  a.set(U'y', false);
  EXPECT_EQ(frame(), "y bbpp");
}

TEST_F(GridOverLastFrame, AFreshCanvasOrANewLayoutGetsEverything) {
  frame();
  // The size is the same and no pane has changed, yet the canvas has lost its contents, so both
  // must be drawn again.
  canvas.resize(6, 1);
  EXPECT_EQ(frame(), "aabbpp");
  EXPECT_EQ(a.draws, 2);
  // The panes now fill 1 + 2 + 2 = 5 cells, and the sixth, which held a "p", must come out blank.
  grid.set_columns({1, 2, 2});
  EXPECT_EQ(frame(), "abbpp ");
  EXPECT_EQ(a.draws, 3);
  EXPECT_EQ(b.draws, 3);
}

TEST_F(GridOverLastFrame, TheCursorGoesWithThePaneThatLosesTheFocus) {
  frame();
  EXPECT_EQ(canvas.cursor, (tui::Cursor{2, 0, true}));
  // No set() is called: the change of focus alone must get a drawn again, as its draw() is what
  // places the cursor.
  grid.focus_item(&a);
  frame();
  EXPECT_EQ(canvas.cursor, (tui::Cursor{0, 0, true}));
  grid.focus_item(nullptr);
  frame();
  EXPECT_FALSE(canvas.cursor.visible);
}

// A pane that paints its whole area is drawn over its last drawing, and keeps the rows that
// did not change; after a new layout it is drawn whole again.
TEST(Grid, APaneThatCoversItsAreaKeepsWhatDidNotChange) {
  tui::Grid grid;
  grid.set_rows({3});
  grid.set_columns({6});
  tui::TextView status;
  status.set_text("a\nb\nc");
  grid.add_item(&status, 0, 0, 1, 1, 0, 0, false);
  tui::Canvas canvas(6, 3);
  auto frame = [&] {
    // Forgets earlier writes, so that the dirty columns read below come from this draw alone. A
    // row whose range is empty, lo not below hi, was not written.
    canvas.mark_clean();
    grid.draw(canvas, {0, 0, 6, 3});
    std::vector<bool> written;
    for (int y = 0; y < 3; ++y) written.push_back(canvas.dirty(y).lo < canvas.dirty(y).hi);
    return written;
  };
  frame();
  status.set_text("a\nB\nc");
  EXPECT_EQ(frame(), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(testing_draw::rows(canvas), (std::vector<std::string>{"a     ", "B     ", "c     "}));
  // The text is the same, but the pane's width went from 6 to 5, so no row may be kept from the
  // old layout.
  grid.set_columns({5});
  EXPECT_EQ(frame(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(testing_draw::rows(canvas), (std::vector<std::string>{"a     ", "B     ", "c     "}));
}

}  // namespace
