// Bytes and time of the frames the client's screen produces most: the first one, and an
// update where the status text and two board cells change, at 120x40. Then the draw of the
// two panes whose content a single message can make huge: a hand of many cells and a long
// text in the message pane, drawn again after each key.
#include <benchmark/benchmark.h>

#include <string>

#include "tui/canvas.hpp"
#include "tui/renderer.hpp"
#include "tui/table.hpp"
#include "tui/text_view.hpp"

namespace {

using tui::Canvas;
using tui::Color;
using tui::Rect;

constexpr int kWidth = 120, kHeight = 40;
const Rect kAll{0, 0, kWidth, kHeight};
const Color kGreen = Color::rgb(0, 128, 0);

// A white box frame on the default background around area, over its edge cells.
void frame_box(Canvas& c, Rect r) {
  int x1 = r.x + r.w - 1, y1 = r.y + r.h - 1;
  for (int x = r.x + 1; x < x1; ++x) {
    c.put(x, r.y, U'─', tui::kWhite, Color{}, kAll);
    c.put(x, y1, U'─', tui::kWhite, Color{}, kAll);
  }
  for (int y = r.y + 1; y < y1; ++y) {
    c.put(r.x, y, U'│', tui::kWhite, Color{}, kAll);
    c.put(x1, y, U'│', tui::kWhite, Color{}, kAll);
  }
  c.put(r.x, r.y, U'┌', tui::kWhite, Color{}, kAll);
  c.put(x1, r.y, U'┐', tui::kWhite, Color{}, kAll);
  c.put(r.x, y1, U'└', tui::kWhite, Color{}, kAll);
  c.put(x1, y1, U'┘', tui::kWhite, Color{}, kAll);
}

// A pane: framed, painted black inside.
Rect pane(Canvas& c, Rect outer) {
  frame_box(c, outer);
  Rect inner{outer.x + 1, outer.y + 1, outer.w - 2, outer.h - 2};
  c.fill(inner, tui::kBlack);
  return inner;
}

// The client's five panes: rows 3, 12, 13, 3, 3 and columns 30, 56, 30 with their borders.
Canvas client_screen(int life, char32_t card_a, char32_t card_b) {
  Canvas c(kWidth, kHeight);
  Rect status = pane(c, {0, 4, 32, 28});
  Rect board = pane(c, {31, 4, 58, 14});
  pane(c, {31, 17, 58, 15});
  Rect input = pane(c, {0, 31, 120, 5});
  Rect output = pane(c, {0, 35, 120, 5});
  const std::string lines[] = {"Your Life: " + std::to_string(life), "Enemy Life: 20",
                               "Enemy Hand size: 5", "Enemy Deck Size: 20", "",
                               "CT:Sentinal CD: true, HD false, Status: 1"};
  int y = status.y;
  for (const std::string& line : lines) {
    int x = status.x + (status.w - static_cast<int>(line.size())) / 2;
    c.print(x < status.x ? status.x : x, y++, line, tui::kWhite, tui::kBlack, status);
  }
  // The board table: two rows of four one-character cells with cell borders.
  const char* rows[] = {"┌─┬─┬─┬─┐", "│_│_│_│_│", "├─┼─┼─┼─┤", "│_│_│_│_│", "└─┴─┴─┴─┘"};
  for (int i = 0; i < 5; ++i) c.print(board.x, board.y + i, rows[i], tui::kWhite, tui::kBlack, board);
  c.put(board.x + 1, board.y + 1, card_a, tui::kWhite, tui::kBlack, board);
  c.put(board.x + 5, board.y + 3, card_b, tui::kWhite, tui::kBlack, board);
  c.fill({input.x, input.y, input.w, 1}, kGreen);
  c.cursor = {input.x, input.y, true};
  c.print(output.x, output.y, "Result: joined as sentinal", tui::kWhite, tui::kBlack, output);
  return c;
}

tui::RendererOptions options_for(int64_t variant) {
  switch (variant) {
    case 0:  // tmux-256color with COLORTERM=truecolor: no ECH, no bce
      return {.mode = tui::ColorMode::TrueColor};
    case 1:  // xterm-256color with COLORTERM=truecolor: ECH, EL and bce
      return {.mode = tui::ColorMode::TrueColor, .erase = true, .erase_uses_background = true};
    default:  // tmux-256color as it comes
      return {.mode = tui::ColorMode::Palette256};
  }
}

void BM_FirstFrame(benchmark::State& state) {
  Canvas screen = client_screen(20, U'_', U'_');
  tui::Renderer r(options_for(state.range(0)));
  std::string out;
  for (auto _ : state) {
    r.invalidate();
    out.clear();
    r.frame(screen, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_FirstFrame)->Arg(0)->Arg(1)->Arg(2);

void BM_UpdateFrame(benchmark::State& state) {
  Canvas screens[2] = {client_screen(20, U'_', U'_'), client_screen(19, U'K', U'Q')};
  tui::Renderer r(options_for(state.range(0)));
  r.reset_terminal_state();
  std::string out;
  r.frame(screens[0], out);
  std::size_t bytes = 0;
  int next = 1;
  for (auto _ : state) {
    out.clear();
    r.frame(screens[next], out);
    bytes = out.size();
    next ^= 1;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UpdateFrame)->Arg(0)->Arg(1)->Arg(2);

// The hand pane at 120x40 (56x13) with one row of range(0) cells, as a huge state gives.
void BM_HugeHandDraw(benchmark::State& state) {
  tui::Table hand;
  hand.set_borders(true);
  const int cells = static_cast<int>(state.range(0));
  for (int c = 0; c < cells; ++c) hand.set_cell(0, c, {"0 0 ", tui::kWhite, tui::Align::Center});
  Canvas canvas(56, 13);
  for (auto _ : state) {
    hand.draw(canvas, {0, 0, 56, 13});
    benchmark::DoNotOptimize(canvas.at(1, 1));
  }
}
BENCHMARK(BM_HugeHandDraw)->Arg(8)->Arg(350000)->Arg(5000000)->Unit(benchmark::kMicrosecond);

// The message pane at 120x40 (118x3) showing "Result: " and a deck's text of range(0) bytes
// in one line, which must wrap into a scrolled text with a bar.
void BM_HugeTextDraw(benchmark::State& state) {
  tui::TextView output;
  std::string text = "Result: [";
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "{0 0 0 [] 0} ";
  output.set_text(text);
  Canvas canvas(118, 3);
  for (auto _ : state) {
    output.draw(canvas, {0, 0, 118, 3});
    benchmark::DoNotOptimize(canvas.at(1, 1));
  }
}
BENCHMARK(BM_HugeTextDraw)->Arg(4 << 10)->Arg(1 << 20)->Arg(15 << 20)->Unit(benchmark::kMicrosecond);

// The first draw after such a text arrives, which has to wrap it through once.
void BM_HugeTextArrives(benchmark::State& state) {
  tui::TextView output;
  std::string text = "Result: [";
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "{0 0 0 [] 0} ";
  Canvas canvas(118, 3);
  for (auto _ : state) {
    output.set_text(text);
    output.draw(canvas, {0, 0, 118, 3});
    benchmark::DoNotOptimize(canvas.at(1, 1));
  }
}
BENCHMARK(BM_HugeTextArrives)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
