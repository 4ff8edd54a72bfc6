#include "tui/text_view.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

INSTANTIATE_TEST_SUITE_P(
    TextView, Wrap,
    ::testing::Values(WrapCase{"", 5, {}}, WrapCase{"abcdefg", 3, {"abc", "def", "g"}},
                      WrapCase{"ab cd ef", 4, {"ab c", "d ef"}},  // not at word boundaries
                      WrapCase{"a\tb", 10, {"a    b"}}, WrapCase{"a\tb", 3, {"a  ", "  b"}},
                      WrapCase{"line\n", 10, {"line"}}, WrapCase{"a\n\nb", 10, {"a", "", "b"}},
                      WrapCase{"[red]x[-]", 20, {"[red]x[-]"}},
                      WrapCase{"日本語", 4, {"日本", "語"}}, WrapCase{"ab日", 3, {"ab", "日"}}));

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

TEST(TextView, ChangeHandlerRunsOnTheWriterOutsideTheLock) {
  tui::TextView view;
  std::thread::id handler_thread;
  std::string seen;
  // Reading the view from the handler would deadlock if the lock were still held.
  view.set_change_handler([&] {
    handler_thread = std::this_thread::get_id();
    seen = view.text();
  });
  std::thread::id writer_thread;
  std::thread writer([&] {
    writer_thread = std::this_thread::get_id();
    view.write("hello");
  });
  writer.join();
  EXPECT_EQ(handler_thread, writer_thread);
  EXPECT_EQ(seen, "hello");
}

TEST(TextView, WritesFromSeveralThreadsWhileDrawingLoseNothing) {
  tui::TextView view;
  std::atomic<bool> stop{false};
  std::thread drawer([&] {
    tui::Canvas canvas(10, 3);
    while (!stop) view.draw(canvas, {0, 0, 10, 3});
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) view.write("ab");
    });
  for (auto& w : writers) w.join();
  stop = true;
  drawer.join();
  EXPECT_EQ(view.text().size(), 3u * 200u * 2u);
}

}  // namespace
