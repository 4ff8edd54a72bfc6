#include "app.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>
#include <thread>
#include <utility>

#include "input_reader.hpp"
#include "renderer.hpp"
#include "signals.hpp"
#include "terminal.hpp"

namespace tui {

namespace {

using Clock = std::chrono::steady_clock;

// A requester waits once this many redraws are queued and none has been drawn yet.
constexpr int kMaxPendingRedraws = 100;

// The application whose screen is up, for mark_screen_damaged() and SIGWINCH.
std::mutex g_app_mutex;
App::Impl* g_app = nullptr;

std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
  restore_live_terminal();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void notify_resize();

// This thread's open redraw batches and the applications asked for a redraw meanwhile.
struct BatchState {
  int depth = 0;
  std::vector<App::Impl*> asked;
};
thread_local BatchState t_batch;

// The application whose loop role this thread holds, if any (see App::Impl::role).
thread_local App::Impl* t_role = nullptr;

// True when a batch is open on this thread: the request is noted for its close instead.
bool batch_absorbs(App::Impl* app) {
  if (t_batch.depth == 0) return false;
  for (App::Impl* a : t_batch.asked)
    if (a == app) return true;
  t_batch.asked.push_back(app);
  return true;
}

// The signals act on the watcher's thread, so SIGTERM restores the terminal even while the
// event loop is blocked in a handler.
void install_process_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    watch_signal(SIGWINCH, notify_resize);
    for (int signo : {SIGTERM, SIGHUP}) {
      watch_signal(signo, [signo] { restore_and_exit(128 + signo, ""); });
    }
    g_previous_terminate = std::set_terminate(on_terminate);
  });
}

}  // namespace

struct App::Impl {
  explicit Impl(AppOptions o) : options(o), input(o.escape_timeout) {}

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  void request_redraw() {
    if (batch_absorbs(this)) return;
    std::unique_lock lock(mutex);
    // The loop's role holder (the loop's own thread, or one doing its work) never waits for
    // itself.
    bool own_thread = t_role == this;
    if (!own_thread) {
      redraw_taken.wait(lock, [&] { return pending < kMaxPendingRedraws || finished; });
    }
    if (finished) return;
    if (pending < kMaxPendingRedraws) ++pending;
    lock.unlock();
    // The loop looks for requests before it sleeps again, and a thread doing its work
    // draws before it lets go: neither needs a wake-up.
    if (!own_thread) wake();
  }

  // For requesters that must not block (damage reports from a logger): the redraw they
  // ask for is the same as any already queued.
  void request_redraw_nowait() {
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      if (pending == 0) pending = 1;
    }
    wake();
  }

  void on_resize() {
    {
      std::lock_guard lock(mutex);
      last_resize = Clock::now();
    }
    wake();
  }

  std::string run();
  void loop();
  bool run_here(const std::function<void()>& work);
  void finish_frame(bool redraw);
  void take_input(std::vector<Event>& events, bool gone);
  bool dispatch_queued();
  void handle(const Event& event);
  bool take_redraws();
  std::optional<Clock::time_point> resize_due();
  int poll_timeout();
  void draw();

  AppOptions options;
  Terminal terminal;
  std::string open_error;
  Widget* root = nullptr;
  int wake_fd = -1;
  struct Watch {
    int fd;
    std::function<void()> on_ready;
  };
  std::vector<Watch> watches;
  std::vector<pollfd> poll_fds;  // the wake-up channel, then each watch

  // The loop's role: whoever holds it may handle events, touch the widgets and draw. The
  // loop's thread holds it except while it sleeps in poll; another thread may take it then
  // and do a piece of the loop's work itself, instead of waking the loop for it.
  std::mutex role;
  bool looping = false;  // under role: the terminal is taken over and the loop is running

  std::mutex mutex;
  std::condition_variable redraw_taken;
  int pending = 0;
  bool finished = false;
  std::optional<Clock::time_point> last_resize;
  // Events read but not handled yet, and whether the loop is inside a handler now: the
  // reader ends the process itself on Ctrl+C while it is.
  std::deque<Event> queued;
  bool in_handler = false;
  bool terminal_gone = false;

  std::atomic<bool> stop_requested{false};
  std::atomic<bool> damaged{false};

  InputReader input;
  Renderer renderer;
  Canvas canvas;
  TerminalSize screen;
  std::string frame;
};

namespace {

void notify_resize() {
  std::lock_guard lock(g_app_mutex);
  if (g_app != nullptr) g_app->on_resize();
}

bool is_interrupt(const Event& event) {
  const auto* key = std::get_if<KeyEvent>(&event);
  return key != nullptr && key->key == Key::Ctrl && key->ch == U'c' && !key->pasted;
}

}  // namespace

std::string App::Impl::run() {
  if (!open_error.empty()) return open_error;
  std::string err = terminal.take_over(options.mouse, options.paste);
  if (!err.empty()) {
    clear_live_terminal(&terminal);
    return err;
  }
  {
    std::lock_guard lock(mutex);
    finished = false;
  }
  {
    std::lock_guard lock(g_app_mutex);
    g_app = this;
  }
  renderer = Renderer(terminal.renderer_options());
  renderer.reset_terminal_state();
  screen = terminal.size();
  draw();
  if (input.start(terminal.fd(), [this](std::vector<Event>& events, bool gone) {
        take_input(events, gone);
      })) {
    loop();
  } else {
    err = "terminal: cannot start reading /dev/tty";
  }
  input.stop();
  {
    std::lock_guard lock(mutex);
    finished = true;
    pending = 0;
    queued.clear();
  }
  redraw_taken.notify_all();
  {
    std::lock_guard lock(g_app_mutex);
    if (g_app == this) g_app = nullptr;
  }
  clear_live_terminal(&terminal);
  terminal.restore();
  if (!err.empty()) return err;
  return terminal_gone ? "terminal: /dev/tty was closed" : "";
}

// On the reader's thread. Ctrl+C is the application's own: it ends run() when the loop is
// free, and the process when the loop is held in a handler, which may never return.
void App::Impl::take_input(std::vector<Event>& events, bool gone) {
  {
    std::lock_guard lock(mutex);
    for (Event& event : events) {
      if (is_interrupt(event)) {
        // Still holding the lock: a handler that returns meanwhile cannot draw over the
        // restored screen.
        if (in_handler) restore_and_exit(0, "");
        stop_requested = true;
        break;
      }
      queued.push_back(std::move(event));
    }
    if (gone) terminal_gone = true;
  }
  wake();
}

void App::Impl::loop() {
  poll_fds.assign(1, pollfd{wake_fd, POLLIN, 0});
  for (const Watch& w : watches) poll_fds.push_back(pollfd{w.fd, POLLIN, 0});
  std::unique_lock role_lock(role);
  looping = true;
  for (;;) {
    t_role = nullptr;
    role_lock.unlock();
    int r = ::poll(poll_fds.data(), poll_fds.size(), poll_timeout());
    role_lock.lock();
    t_role = this;
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && poll_fds[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_fd, &count, sizeof count);
    }
    for (std::size_t i = 1; r > 0 && i < poll_fds.size(); ++i)
      if (poll_fds[i].revents != 0) watches[i - 1].on_ready();
    bool redraw = dispatch_queued();
    {
      std::lock_guard lock(mutex);
      if (stop_requested || terminal_gone) break;
    }
    if (auto due = resize_due(); due && *due <= Clock::now()) {
      {
        std::lock_guard lock(mutex);
        last_resize.reset();
      }
      screen = terminal.size();
      renderer.invalidate();
      handle(ResizeEvent{screen.width, screen.height});
      redraw = true;
    }
    finish_frame(redraw);
  }
  looping = false;
  t_role = nullptr;
}

// Draws when asked to, or when a redraw was requested or the screen damaged meanwhile.
void App::Impl::finish_frame(bool redraw) {
  if (damaged.exchange(false)) {
    renderer.invalidate();
    redraw = true;
  }
  if (take_redraws()) redraw = true;
  if (redraw) draw();
}

bool App::Impl::run_here(const std::function<void()>& work) {
  if (t_role == this) {  // the loop itself, or a thread already doing its work
    work();
    return true;
  }
  std::unique_lock role_lock(role, std::try_to_lock);
  if (!role_lock.owns_lock() || !looping) return false;
  t_role = this;
  work();
  finish_frame(false);
  t_role = nullptr;
  return true;
}

// Hands the queued events to the root widget, in order, until none is left or the loop is
// to stop. Returns whether any was handled.
bool App::Impl::dispatch_queued() {
  bool handled = false;
  for (;;) {
    Event event;
    {
      std::lock_guard lock(mutex);
      if (stop_requested || queued.empty()) return handled;
      event = std::move(queued.front());
      queued.pop_front();
    }
    handle(event);
    handled = true;
  }
}

void App::Impl::handle(const Event& event) {
  if (root == nullptr) return;
  {
    std::lock_guard lock(mutex);
    in_handler = true;
  }
  root->handle(event, Rect{0, 0, screen.width, screen.height});
  std::lock_guard lock(mutex);
  in_handler = false;
}

bool App::Impl::take_redraws() {
  std::lock_guard lock(mutex);
  if (pending == 0) return false;
  pending = 0;
  redraw_taken.notify_all();
  return true;
}

std::optional<Clock::time_point> App::Impl::resize_due() {
  std::lock_guard lock(mutex);
  if (!last_resize) return std::nullopt;
  return *last_resize + options.resize_merge;
}

int App::Impl::poll_timeout() {
  std::optional<Clock::time_point> due = resize_due();
  if (!due) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

void App::Impl::draw() {
  // A root that paints its whole area may draw over the last frame and redo only what
  // changed; any other gets a blank canvas (default colours, cursor hidden) every frame.
  if (root == nullptr || !root->covers_area() || canvas.width() != screen.width ||
      canvas.height() != screen.height)
    canvas.resize(screen.width, screen.height);
  if (root != nullptr) root->draw(canvas, Rect{0, 0, screen.width, screen.height});
  frame.clear();
  renderer.frame(canvas, frame);
  canvas.mark_clean();
  if (!terminal.write(frame)) renderer.invalidate();
}

App::App(AppOptions options) : impl_(std::make_unique<Impl>(options)) {
  install_process_handlers();
  impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->wake_fd < 0) {
    impl_->open_error = "terminal: cannot create the wake-up channel";
    return;
  }
  impl_->open_error = impl_->terminal.open();
}

App::~App() {
  {
    std::lock_guard lock(g_app_mutex);
    if (g_app == impl_.get()) g_app = nullptr;
  }
  if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
}

const std::string& App::open_error() const { return impl_->open_error; }

void App::set_root(Widget* root) { impl_->root = root; }

void App::watch(int fd, std::function<void()> on_ready) {
  impl_->watches.push_back(Impl::Watch{fd, std::move(on_ready)});
}

std::string App::run() { return impl_->run(); }

void App::request_redraw() { impl_->request_redraw(); }

bool App::run_here(const std::function<void()>& work) { return impl_->run_here(work); }

void App::stop() {
  impl_->stop_requested = true;
  impl_->wake();
}

RedrawBatch::RedrawBatch() { ++t_batch.depth; }

RedrawBatch::~RedrawBatch() {
  if (--t_batch.depth > 0) return;
  std::vector<App::Impl*> asked;
  asked.swap(t_batch.asked);
  for (App::Impl* app : asked) app->request_redraw();
}

void restore_and_exit(int status, std::string_view text) {
  static std::atomic<std::thread::id> exiting{};
  std::thread::id none{};
  if (!exiting.compare_exchange_strong(none, std::this_thread::get_id())) {
    if (none == std::this_thread::get_id()) ::_exit(status);  // a fault while restoring
    for (;;) ::pause();  // another thread is ending the process already
  }
  restore_live_terminal();
  std::string out(text);
  if (!out.empty() && out.back() != '\n') out += '\n';
  std::string_view rest = out;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::_exit(status);
}

void mark_screen_damaged() {
  std::lock_guard lock(g_app_mutex);
  if (g_app == nullptr) return;
  g_app->damaged = true;
  g_app->request_redraw_nowait();
}

}  // namespace tui
