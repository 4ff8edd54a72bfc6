// Program entry: builds the screen, wires the panes to the hub, sets up the view refresher
// (whose work is the event loop's) and starts the session driver, then hands the process to
// the event loop until Ctrl+C.
#include <malloc.h>

#include <csignal>
#include <thread>

#include "client2/backend.hpp"
#include "client2/hub.hpp"
#include "client2/screen.hpp"
#include "client2/view_refresher.hpp"
#include "tui/app.hpp"

int main(int argc, char** argv) {
  // Standard error on a pipe whose reader has gone (a log viewer that quit) must not end
  // the program with the terminal left raw: writes fail instead, and the logger drops them.
  std::signal(SIGPIPE, SIG_IGN);
  // Large blocks always get their own mapping, returned when freed. By default the allocator
  // raises this threshold after the first large block is freed, so the next large message
  // is decoded into the heap, where it stays resident: a second big state cost 76 MiB more.
  // A real state's blocks are all far below it.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // One heap for every thread. The reader draws too now, and with an arena of its own each
  // buffer that threads pass between them was kept twice over; at a few allocations per
  // state the shared lock is never contended.
  mallopt(M_ARENA_MAX, 1);

  tui::AppOptions options;
  options.paste = true;
  options.mouse = true;
  tui::App app(options);
  // A terminal that cannot be taken over ends the program before any other task exists,
  // so no option error or dial failure from the driver can race this exit.
  if (!app.open_error().empty()) tui::restore_and_exit(2, app.open_error());

  // Locals of main live until the process ends: every way out is restore_and_exit, which
  // runs no destructors, so the abandoned tasks never see them go.
  UIContainer container;
  Screen screen;

  // The view refresher's work is the event loop's: done by a sender that finds the loop
  // asleep, otherwise by the loop, woken through the refresher's descriptor.
  uiUpdater refresher(
      container, screen.playerside, screen.board, screen.hand, [&app] { app.request_redraw(); },
      screen.commandoutput,
      [&app](const std::function<void()>& work) { return app.run_here(work); });
  app.watch(refresher.wake_fd(), [&refresher] { refresher.on_wake(); });

  // Every completion key submits; the field is emptied only once the command reader has
  // taken the line, so a stalled reader leaves the text visible.
  auto inputDone = [&](tui::Key) {
    refresher.send_input(container.Input, screen.commandinput.get_text());
    screen.commandinput.set_text("");
  };
  auto redrawOnChange = [&app] { app.request_redraw(); };
  screen.commandinput.set_done_handler(inputDone);
  screen.commandoutput.set_change_handler(redrawOnChange);
  screen.playerside.set_change_handler(redrawOnChange);

  screen.place_panes();
  container.Updated.send(true);

  std::thread([&container, argc, argv] { backend(container, argc, argv); }).detach();

  app.set_root(&screen.grid);
  const std::string error = app.run();
  if (!error.empty()) tui::restore_and_exit(2, error);
  tui::restore_and_exit(0, "");
}
