// The real client screen's frames at 120x40, drawn as the event loop draws them: the five
// panes filled by the view refresher, the grid drawn over the last frame (only the panes
// that changed are drawn again), then the diff of the columns written against the previous
// frame; a first frame draws everything into a fresh canvas. Unlike the renderer's own
// benchmark this includes the widgets.
#include <benchmark/benchmark.h>

#include <string>

#include "client2/screen.hpp"
#include "client2/view_refresher.hpp"
#include "messages.hpp"
#include "tui/canvas.hpp"
#include "tui/renderer.hpp"

namespace {

constexpr int kWidth = 120, kHeight = 40;

// xterm-256color with COLORTERM=truecolor: 24-bit colours, ECH and EL, background erase.
tui::RendererOptions xterm_truecolor() {
  return {.mode = tui::ColorMode::TrueColor, .erase = true, .erase_uses_background = true};
}

struct ClientScreen {
  ClientScreen() {
    screen.place_panes();
    screen.grid.set_focused(true);
    show_output(screen.commandoutput, "joined as sentinal");
  }
  void draw(tui::Renderer& renderer, std::string& out, bool fresh = false) {
    if (fresh || canvas.width() != kWidth || canvas.height() != kHeight) canvas.resize(kWidth, kHeight);
    screen.grid.draw(canvas, tui::Rect{0, 0, kWidth, kHeight});
    out.clear();
    renderer.frame(canvas, out);
    canvas.mark_clean();
  }
  void show(const vesk::GameView& view) {
    show_state(&view, screen.playerside, screen.board, screen.hand);
  }
  Screen screen;
  tui::Canvas canvas;
};

void BM_ClientFirstFrame(benchmark::State& state) {
  ClientScreen s;
  s.show(bench::state_view(20, 20, 0));
  tui::Renderer renderer(xterm_truecolor());
  std::string out;
  for (auto _ : state) {
    renderer.invalidate();
    s.draw(renderer, out, true);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ClientFirstFrame);

// The status digits and two board cells change; the panes are refilled outside the timing
// when only the frame is measured, inside it for the refresh.
void update(benchmark::State& state, bool with_refresh) {
  ClientScreen s;
  const vesk::GameView views[2] = {bench::state_view(20, 18, 0), bench::state_view(19, 17, 1)};
  tui::Renderer renderer(xterm_truecolor());
  renderer.reset_terminal_state();
  std::string out;
  s.show(views[0]);
  s.draw(renderer, out);
  std::size_t bytes = 0;
  int next = 1;
  for (auto _ : state) {
    if (!with_refresh) state.PauseTiming();
    s.show(views[next]);
    if (!with_refresh) state.ResumeTiming();
    s.draw(renderer, out);
    bytes = out.size();
    next ^= 1;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
void BM_ClientUpdateFrame(benchmark::State& state) { update(state, false); }
void BM_ClientRefreshAndFrame(benchmark::State& state) { update(state, true); }
BENCHMARK(BM_ClientUpdateFrame);
BENCHMARK(BM_ClientRefreshAndFrame);

}  // namespace

BENCHMARK_MAIN();
