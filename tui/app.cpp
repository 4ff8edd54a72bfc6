// The application as a set of handlers on the caller's io_context; all of them run on its
// one thread, so nothing here locks. What wakes what:
//   the terminal readable      read, decode, handle the events (or queue them while held)
//   the decoder's deadline     the Escape timeout (and whatever else the decoder waits for)
//   SIGWINCH, merge timer      a resize once the size stays put for resize_merge
//   SIGTSTP / SIGCONT          hand the terminal back and stop / take it again, repaint
//   SIGTERM / SIGHUP           restore and exit
//   a redraw request           one posted frame, however many requests came before it ran
//   the terminal writable      the rest of a frame; then the frame asked for meanwhile
//   a hold's work completing   the queued events in order, then a frame
// A frame is rendered only when the terminal has taken the last one, so the bytes waiting
// for a slow terminal are never more than one frame, and the next frame is the difference
// against what it last received.
#include "app.hpp"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <exception>
#include <utility>
#include <vector>

#include "event_log.hpp"
#include "fd_write.hpp"
#include "input_decoder.hpp"
#include "renderer.hpp"
#include "terminal.hpp"

namespace tui {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The terminate handler can be handed nothing: it reaches the handler it replaced here.
std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
  restore_live_terminal();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

bool is_interrupt(const Event& event) {
  const auto* key = std::get_if<KeyEvent>(&event);
  return key != nullptr && key->key == Key::Ctrl && key->ch == U'c' && !key->pasted;
}

// How much one turn of the loop reads before it lets other work run.
constexpr std::size_t kReadChunk = 16384;
constexpr int kReadsPerTurn = 8;

}  // namespace

struct App::Impl {
  Impl(asio::io_context& io, AppOptions o)
      : ioc(io),
        options(o),
        tty(io),
        escape_timer(io),
        resize_timer(io),
        done(io),
        signals(io),
        decoder(o.escape_timeout) {}

  // Every handler this object gives the loop checks first that the object is still there:
  // one may run after the destructor has cancelled it.
  template <class F>
  auto guarded(F f) {
    return [alive = std::weak_ptr<int>(life), f = std::move(f)](auto&&... args) mutable {
      if (!alive.expired()) f(std::forward<decltype(args)>(args)...);
    };
  }

  void watch_signals();
  void on_signal(int signo);
  void suspend();
  void resume();

  asio::awaitable<std::string> run();
  void end();
  void wait_input();
  void read_input();
  void arm_escape_timer();
  void take(std::vector<Event>& events);
  void handle(const Event& event);
  void queue_or_handle(const Event& event);
  void release();
  void on_resize();

  void request_redraw();
  void frame_if_due();
  void draw();
  void wait_writable();

  asio::io_context& ioc;
  AppOptions options;
  Terminal terminal;
  std::string open_error;
  Widget* root = nullptr;
  std::shared_ptr<int> life = std::make_shared<int>(0);

  asio::posix::stream_descriptor tty;  // the terminal's descriptor while run() runs
  asio::steady_timer escape_timer;
  asio::steady_timer resize_timer;
  asio::steady_timer done;  // never expires: cancelled to wake run()
  asio::signal_set signals;
  InputDecoder decoder;

  bool running = false;
  bool stop_requested = false;
  bool gone = false;       // the terminal hung up
  bool suspended = false;  // stopped by SIGTSTP: the terminal is the shell's
  bool writing = false;    // waiting for the terminal to take more output
  int holds = 0;
  // Events that came while held, in order; handled once no hold is left.
  EventLog queued;

  bool redraw_posted = false;
  bool redraw_wanted = false;
  bool damaged = false;
  Renderer renderer;
  Canvas canvas;
  TerminalSize screen;
  std::string frame;
};

// The terminal's signals are the loop's events. SIGTERM and SIGHUP end the process even
// while the screen is held; the deadly ones are the rescue's (signals.hpp).
void App::Impl::watch_signals() {
  signals.async_wait(guarded([this](const boost::system::error_code& ec, int signo) {
    if (ec) return;
    on_signal(signo);
    watch_signals();
  }));
}

void App::Impl::on_signal(int signo) {
  switch (signo) {
    case SIGTERM:
    case SIGHUP:
      restore_and_exit(128 + signo, "");
    case SIGWINCH:
      on_resize();
      return;
    case SIGTSTP:
      suspend();
      return;
    case SIGCONT:
      resume();
      return;
    default:
      return;
  }
}

// The terminal goes back to the shell exactly as on exit, then the process stops; SIGCONT
// (resume) takes it back.
void App::Impl::suspend() {
  if (running && terminal.taken_over()) {
    suspended = true;
    clear_live_terminal(&terminal);
    terminal.restore();
  }
  ::raise(SIGSTOP);
}

void App::Impl::resume() {
  if (!running) return;
  if (suspended) {
    suspended = false;
    if (std::string err = terminal.take_over(options.mouse, options.paste); !err.empty()) {
      gone = true;
      end();
      return;
    }
  }
  // The shell (or whatever ran meanwhile) drew over the screen: lay out and paint it all.
  renderer.invalidate();
  renderer.reset_terminal_state();
  writing = false;
  on_resize();
}

// Merged: one layout once the size has stayed put for resize_merge.
void App::Impl::on_resize() {
  if (!running) return;
  resize_timer.expires_after(options.resize_merge);
  resize_timer.async_wait(guarded([this](const boost::system::error_code& ec) {
    if (ec || !running) return;
    screen = terminal.size();
    damaged = true;
    queue_or_handle(ResizeEvent{screen.width, screen.height});
    request_redraw();
  }));
}

asio::awaitable<std::string> App::Impl::run() {
  if (!open_error.empty()) co_return open_error;
  if (std::string err = terminal.take_over(options.mouse, options.paste); !err.empty()) {
    clear_live_terminal(&terminal);
    co_return err;
  }
  boost::system::error_code ec;
  tty.assign(terminal.fd(), ec);
  if (ec) {
    clear_live_terminal(&terminal);
    terminal.restore();
    co_return "terminal: cannot start reading /dev/tty";
  }
  running = true;
  gone = false;
  renderer = Renderer(terminal.renderer_options());
  renderer.reset_terminal_state();
  screen = terminal.size();
  draw();
  wait_input();
  while (!stop_requested && !gone) {
    done.expires_at(asio::steady_timer::time_point::max());
    co_await done.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  running = false;
  suspended = false;
  writing = false;
  queued.clear();
  escape_timer.cancel();
  resize_timer.cancel();
  tty.release();  // the descriptor stays the terminal's
  clear_live_terminal(&terminal);
  terminal.restore();
  co_return gone ? "terminal: /dev/tty was closed" : "";
}

void App::Impl::end() { done.cancel(); }

void App::Impl::wait_input() {
  tty.async_wait(asio::posix::descriptor_base::wait_read,
                 guarded([this](const boost::system::error_code& ec) {
                   if (ec || !running) return;
                   read_input();
                 }));
}

// Reads what there is (a bounded amount per turn) and decodes it; a hang-up ends run().
void App::Impl::read_input() {
  char buf[kReadChunk];
  for (int i = 0; i < kReadsPerTurn && running; ++i) {
    const ssize_t n = ::read(terminal.fd(), buf, sizeof buf);
    if (n > 0) {
      std::vector<Event> events =
          decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), Clock::now());
      take(events);
      if (static_cast<std::size_t>(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    gone = true;  // end of file or EIO
    end();
    return;
  }
  if (!running) return;
  arm_escape_timer();
  wait_input();
}

// The decoder tells when a sequence it holds times out; a wait that has become stale only
// makes a tick that finds nothing due.
void App::Impl::arm_escape_timer() {
  const auto due = decoder.deadline();
  if (!due) return;
  escape_timer.expires_at(*due);
  escape_timer.async_wait(guarded([this](const boost::system::error_code& ec) {
    if (ec || !running) return;
    std::vector<Event> events = decoder.tick(Clock::now());
    take(events);
    if (running) arm_escape_timer();
  }));
}

// Ctrl+C (typed, not pasted) is the application's own: it ends run() when the screen is
// live, and the process at once while it is held, since the hold may never end.
void App::Impl::take(std::vector<Event>& events) {
  if (events.empty()) return;
  for (const Event& event : events) {
    if (is_interrupt(event)) {
      if (holds > 0) restore_and_exit(0, "");
      stop_requested = true;
      end();
      return;
    }
    if (stop_requested) return;
    queue_or_handle(event);
  }
  request_redraw();
}

void App::Impl::queue_or_handle(const Event& event) {
  if (holds > 0 || !queued.empty()) {
    queued.push(event);
  } else {
    handle(event);
  }
}

void App::Impl::handle(const Event& event) {
  if (root != nullptr) root->handle(event, Rect{0, 0, screen.width, screen.height});
}

// The last hold is over: what came meanwhile is handled in order, until a handler holds
// again, then a frame.
void App::Impl::release() {
  if (--holds > 0) return;
  while (holds == 0 && running && !stop_requested && !queued.empty()) handle(queued.pop());
  request_redraw();
}

void App::Impl::request_redraw() {
  redraw_wanted = true;
  if (redraw_posted) return;
  redraw_posted = true;
  asio::post(ioc, guarded([this] {
    redraw_posted = false;
    frame_if_due();
  }));
}

// A frame is drawn only when the terminal has taken the last one: later requests merge into
// the one drawn then, against what the terminal last received.
void App::Impl::frame_if_due() {
  if (!redraw_wanted || !running || suspended || holds > 0 || terminal.pending()) return;
  redraw_wanted = false;
  draw();
}

void App::Impl::draw() {
  if (damaged) {
    damaged = false;
    renderer.invalidate();
  }
  // A root that paints its whole area may draw over the last frame and redo only what
  // changed; any other gets a blank canvas (default colours, cursor hidden) every frame.
  if (root == nullptr || !root->covers_area() || canvas.width() != screen.width ||
      canvas.height() != screen.height)
    canvas.resize(screen.width, screen.height);
  if (root != nullptr) root->draw(canvas, Rect{0, 0, screen.width, screen.height});
  frame.clear();
  renderer.frame(canvas, frame);
  canvas.mark_clean();
  switch (terminal.write(frame)) {
    case Terminal::Output::Done:
      return;
    case Terminal::Output::Pending:
      wait_writable();
      return;
    case Terminal::Output::Gone:
      renderer.invalidate();
      return;
  }
}

void App::Impl::wait_writable() {
  if (writing) return;
  writing = true;
  tty.async_wait(asio::posix::descriptor_base::wait_write,
                 guarded([this](const boost::system::error_code& ec) {
                   if (!writing) return;  // run() ended, or a resume started afresh
                   writing = false;
                   if (ec || !running) return;
                   switch (terminal.flush()) {
                     case Terminal::Output::Pending:
                       wait_writable();
                       return;
                     case Terminal::Output::Gone:
                       renderer.invalidate();
                       [[fallthrough]];
                     case Terminal::Output::Done:
                       frame_if_due();
                       return;
                   }
                 }));
}

App::App(asio::io_context& ioc, AppOptions options)
    : impl_(std::make_unique<Impl>(ioc, options)) {
  static bool terminate_installed = false;
  if (!terminate_installed) {
    terminate_installed = true;
    g_previous_terminate = std::set_terminate(on_terminate);
  }
  impl_->open_error = impl_->terminal.open();
  for (int signo : {SIGWINCH, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) {
    boost::system::error_code ec;
    impl_->signals.add(signo, ec);
  }
  impl_->watch_signals();
}

App::~App() {
  if (impl_->tty.is_open()) impl_->tty.release();
}

const std::string& App::open_error() const { return impl_->open_error; }

void App::set_root(Widget* root) { impl_->root = root; }

asio::awaitable<std::string> App::run() { return impl_->run(); }

void App::request_redraw() { impl_->request_redraw(); }

void App::mark_damaged() {
  if (!impl_->running) return;
  impl_->damaged = true;
  impl_->request_redraw();
}

void App::hold(asio::awaitable<void> work) {
  ++impl_->holds;
  asio::co_spawn(impl_->ioc, std::move(work),
                 impl_->guarded([this](const std::exception_ptr&) { impl_->release(); }));
}

void App::stop() {
  impl_->stop_requested = true;
  impl_->end();
}

void restore_and_exit(int status, std::string_view text) {
  static bool exiting = false;
  if (exiting) ::_exit(status);  // a fault while restoring
  exiting = true;
  restore_live_terminal();
  std::string out(text);
  if (!out.empty() && out.back() != '\n') out += '\n';
  write_all(STDERR_FILENO, out);
  ::_exit(status);
}

}  // namespace tui
