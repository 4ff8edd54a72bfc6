// Program entry: reads the options, builds the screen, wires the panes to the hub, starts the
// view refresher and the session driver, then runs the one event loop (the terminal, the
// socket, the timers and the signals) until Ctrl+C.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "client2/backend.hpp"
#include "client2/descriptors.hpp"
#include "client2/hub.hpp"
#include "client2/interrupt.hpp"
#include "client2/log.hpp"
#include "client2/options.hpp"
#include "client2/screen.hpp"
#include "client2/view_refresher.hpp"
#include "tui/app.hpp"

namespace {

namespace asio = boost::asio;

// A task that fails by exception ends the process through the terminate handler, which
// restores the terminal; nothing is swallowed.
void rethrow(const std::exception_ptr& e) {
  if (e) std::rethrow_exception(e);
}

// inputDone's wait: the field is emptied only once the command reader has taken the line,
// so a stalled reader leaves the text visible.
asio::awaitable<void> send_line(UIContainer& container, tui::InputField& field) {
  co_await container.Input.send(field.get_text());
  field.set_text("");
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: a closed standard one would be given to it.
  if (!descriptors::open_standard()) ::_exit(2);
  // Standard error on a pipe whose reader has gone (a log viewer that quit) must not end
  // the program with the terminal left raw: writes fail instead, and the logger drops them.
  std::signal(SIGPIPE, SIG_IGN);
  // Large blocks always get their own mapping, returned when freed. By default the allocator
  // raises this threshold after the first large block is freed, so the next large message
  // is decoded into the heap, where it stays resident: a second big state cost 76 MiB more.
  // A real state's blocks are all far below it.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // One heap: the loop's thread does all the work; the name lookup's thread allocates little.
  mallopt(M_ARENA_MAX, 1);

  const auto parsed = parse_options(std::vector<std::string>(argv, argv + argc));
  // The options come before the terminal: -h and a bad option need none, and there is none
  // to restore yet. Every end of the process is here, in main: the tasks return theirs.
  if (const Exit* e = std::get_if<Exit>(&parsed)) tui::restore_and_exit(e->status, e->text);
  const Options& options = std::get<Options>(parsed);
  // A descriptor that cannot be had later would fail inside the loop's set-up or the dial.
  if (const std::string text = descriptors::shortage(); !text.empty()) tui::restore_and_exit(2, text);

  // One thread runs the loop and is the only one to touch it or its objects (the name
  // lookup's thread hands its result over an eventfd), so the loop takes no locks.
  asio::io_context ioc(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE);
  tui::AppOptions app_options;
  app_options.paste = true;
  app_options.mouse = true;
  tui::App app(ioc, app_options);
  // A terminal that cannot be taken over ends the program before any task starts.
  if (!app.open_error().empty()) tui::restore_and_exit(2, app.open_error());

  // Locals of main outlive the loop: every way out is restore_and_exit, which runs no
  // destructors, so no task ever sees them go.
  UIContainer container;
  SessionValues values;
  Screen screen;
  InterruptWatch interrupts(ioc.get_executor());

  asio::co_spawn(ioc,
                 uiUpdater(container, screen.playerside, screen.board, screen.hand,
                           [&app] { app.request_redraw(); }, screen.commandoutput),
                 rethrow);

  // Every completion key submits; the screen stays frozen until the line is taken.
  auto inputDone = [&](tui::Key) { app.hold(send_line(container, screen.commandinput)); };
  auto redrawOnChange = [&app] { app.request_redraw(); };
  screen.commandinput.set_done_handler(inputDone);
  screen.commandoutput.set_change_handler(redrawOnChange);
  screen.playerside.set_change_handler(redrawOnChange);

  screen.place_panes();
  asio::co_spawn(ioc, container.Updated.send(true), rethrow);
  // A log line is written over the screen: the next frame repaints it all.
  applog::set_after_write([&app] { app.mark_damaged(); });
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        const Exit e = co_await backend(container, values, interrupts, options);
        tui::restore_and_exit(e.status, e.text);
      },
      rethrow);
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        app.set_root(&screen.grid);
        const std::string error = co_await app.run();
        tui::restore_and_exit(error.empty() ? 0 : 2, error);
      },
      rethrow);
  ioc.run();
  tui::restore_and_exit(0, "");
}
