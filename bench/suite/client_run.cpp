/*
 * Runs a client program on a pseudo-terminal and plays the WebSocket server it connects to, all in
 * the caller's thread. start() opens a loopback port and forks the client; after that, output is
 * read and queued frames are sent when pump() polls the descriptors, so a caller has to keep
 * pumping for the client to get on. Terminal output feeds screen_, socket input gathers in in_
 * until whole frames can be taken, and outgoing frames wait in out_ from out_at_ on. A descriptor
 * of -1 marks an end that is closed.
 */
#include "client_run.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/ws_codec.hpp"

namespace bench {

namespace {

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// screen_ takes its size from setup_, since the parameter has been moved from by then; setup_ must
// therefore be declared before screen_ in the class.
ClientRun::ClientRun(ClientSetup setup) : setup_(std::move(setup)), screen_(setup_.width, setup_.height) {}

ClientRun::~ClientRun() {
  // stop() sets pid_ to -1 once it has reaped the client, and kill(-1) would signal every process
  // it may reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_socket();
  if (master_ >= 0) ::close(master_);
  if (listen_ >= 0) ::close(listen_);
}

// Returns an empty string once the client is forked, otherwise the error text. A failed execve
// still counts as started: it shows up later as a message on the screen and a closed terminal.
std::string ClientRun::start() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  // sin_port stays 0, so the kernel picks a free port and getsockname reads it back; several runs
  // can listen side by side.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_, 4) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return std::string("cannot listen: ") + std::strerror(errno);
  port_ = ntohs(a.sin_port);

  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(setup_.width);
  ws.ws_row = static_cast<unsigned short>(setup_.height);
  const std::string port = std::to_string(port_);
  // What the client draws follows the locale and NO_COLOR, and the terminal model here reads
  // UTF-8: the machine's own settings must not count. Made before the fork, which may happen
  // beside other threads.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("LANG=") || v.starts_with("LC_ALL=") || v.starts_with("LC_CTYPE=") ||
        v.starts_with("NO_COLOR="))
      continue;
    env_text.emplace_back(v);
  }
  env_text.emplace_back("LANG=C.UTF-8");
  // The pointers are taken once env_text is complete, as a later emplace_back could move the
  // strings and leave them dangling.
  std::vector<char*> env;
  for (std::string& v : env_text) env.push_back(v.data());
  env.push_back(nullptr);
  // Taken before the fork, so a start-up time counts process creation and exec too.
  started_ = Clock::now();
  std::vector<const char*> argv;
  // With a wrapper its first word becomes argv[0], the program executed. execve does not search
  // PATH, so that word has to be a path.
  for (const std::string& arg : setup_.wrapper) argv.push_back(arg.c_str());
  for (const char* arg : {setup_.binary.c_str(), "-host", "127.0.0.1", "-port", port.c_str()}) argv.push_back(arg);
  argv.push_back(nullptr);
  pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) return std::string("forkpty: ") + std::strerror(errno);
  if (pid_ == 0) {
    ::execve(argv[0], const_cast<char* const*>(argv.data()), env.data());
    std::perror("execve");
    ::_exit(127);
  }
  // read_pty reads until EAGAIN; on a blocking master its loop would hang as soon as the output
  // ran dry.
  set_nonblocking(master_);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);  // later clients must not hold this terminal open
  return {};
}

// True when the client has ended and been reaped, or was already. On false pid_ stays set, so the
// destructor still kills it.
bool ClientRun::stop(Clock::duration guard) {
  if (pid_ <= 0) return true;
  // A wrapper that traces its program (strace) is its parent; one that runs it in its own
  // process (valgrind) has no child.
  pid_t target = pid_;
  std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
  if (pid_t child = 0; children >> child && child > 0) target = child;
  ::kill(target, SIGTERM);
  const auto deadline = Clock::now() + guard;
  while (Clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    pump(20);  // the client's last frames must not fill the terminal and hold it up
  }
  return false;
}

// Queues the frame without writing it; a later pump sends it.
void ClientRun::send_text(std::string_view payload) {
  if (out_at_ > 0 && out_at_ == out_.size()) {
    out_.clear();
    out_at_ = 0;
  }
  peer::append_frame(out_, peer::kText, payload);
}

void ClientRun::type(std::string_view keys) {
  while (!keys.empty() && master_ >= 0) {
    const ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n > 0) {
      keys.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN) {
      // The terminal's input is full. Pumping reads the client's output meanwhile, so that it can
      // get round to its keys; it may also find the terminal closed, hence the check of master_ in
      // the loop.
      pump(10);
    } else if (errno != EINTR) {
      return;
    }
  }
}

// One poll round. Open descriptors get consecutive slots and the others -1: before the client
// connects, listen_at is 0, sock_at -1 and pty_at 1. The listener is polled only while there is no
// connection.
void ClientRun::pump(int timeout_ms) {
  pollfd fds[3];
  int n = 0;
  const int listen_at = listen_ >= 0 && sock_ < 0 ? n++ : -1;
  if (listen_at >= 0) fds[listen_at] = {listen_, POLLIN, 0};
  const int sock_at = sock_ >= 0 ? n++ : -1;
  // POLLOUT is asked for only with bytes waiting: an idle socket is nearly always writable, and
  // poll would return at once each time.
  if (sock_at >= 0) fds[sock_at] = {sock_, static_cast<short>(POLLIN | (queued() ? POLLOUT : 0)), 0};
  const int pty_at = master_ >= 0 ? n++ : -1;
  if (pty_at >= 0) fds[pty_at] = {master_, POLLIN, 0};
  if (n == 0) return;
  if (::poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return;
  if (pty_at >= 0 && fds[pty_at].revents) read_pty();
  if (listen_at >= 0 && fds[listen_at].revents) accept_client();
  if (sock_at >= 0 && sock_ >= 0 && (fds[sock_at].revents & POLLOUT)) write_socket();
  // sock_ is tested again because write_socket may just have closed it.
  if (sock_at >= 0 && sock_ >= 0 && (fds[sock_at].revents & (POLLIN | POLLHUP | POLLERR))) read_socket();
}

// Tests done() before any wait and at least about every 100 ms after, so a condition may also
// depend on the time. Gives up early once terminal and socket are both closed.
bool ClientRun::pump_until(const std::function<bool()>& done, Clock::duration guard) {
  const auto deadline = Clock::now() + guard;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || (master_ < 0 && sock_ < 0)) return done();
    pump(static_cast<int>(std::min<long>(left.count(), 100)));
  }
  return true;
}

// Each wait ends by the deadline itself: a wait bounded only by a guard beyond it would
// overshoot short pauses by up to a whole round.
void ClientRun::pump_for(Clock::duration d) {
  const auto deadline = Clock::now() + d;
  for (auto now = Clock::now(); now < deadline && (master_ >= 0 || sock_ >= 0); now = Clock::now()) {
    // Rounded up: 0.4 ms left becomes a wait of 1 ms, where truncation would give 0 and spin until
    // the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pump(static_cast<int>(std::min<long>(left, 100)));
  }
}

void ClientRun::accept_client() {
  sock_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (sock_ < 0) return;
  // Without this, small frames could be held back to be merged, and the delay would count as
  // client latency.
  const int one = 1;
  ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void ClientRun::read_pty() {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      screen_bytes_ += static_cast<std::uint64_t>(n);
      screen_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    ::close(master_);  // the client has gone: EIO on the master
    master_ = -1;
    return;
  }
}

void ClientRun::read_socket() {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(sock_, buf, sizeof buf);
    if (n > 0) {
      in_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    close_socket();
    return;
  }
  if (!upgraded_) {
    const std::size_t end = peer::header_size(in_);
    // The request header is not complete yet; its bytes stay in in_ for the next read.
    if (end == 0) return;
    // Ahead of anything queued before the client came.
    out_.insert(out_at_, peer::upgrade_reply(std::string_view(in_).substr(0, end)));
    in_.erase(0, end);
    upgraded_ = true;
    write_socket();
  }
  take_frames();
}

// Complete frames at the front of in_: text joins message_, a ping gets its pong.
void ClientRun::take_frames() {
  // A text frame "ab" without fin and a continuation "c" with it give one on_message("abc").
  // message_ is cleared after the call, so a handler may queue replies but must not pump, which
  // could re-enter here.
  while (auto f = peer::take_frame(in_)) {
    if (f->opcode == peer::kPing) {
      peer::append_frame(out_, peer::kPong, f->payload);
    } else if (f->opcode == peer::kText || f->opcode == peer::kContinuation) {
      message_ += f->payload;
      if (f->fin && on_message) on_message(message_);
      if (f->fin) message_.clear();
    }
  }
}

void ClientRun::write_socket() {
  while (queued() > 0) {
    // A partial send just advances out_at_, and the rest waits for the next POLLOUT. MSG_NOSIGNAL
    // turns a vanished client into an error instead of a SIGPIPE that would end the benchmark.
    const ssize_t n = ::send(sock_, out_.data() + out_at_, queued(), MSG_NOSIGNAL);
    if (n > 0) {
      out_at_ += static_cast<std::size_t>(n);
    } else {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      close_socket();
      return;
    }
  }
  out_.clear();
  out_at_ = 0;
}

void ClientRun::close_socket() {
  if (sock_ >= 0) ::close(sock_);
  sock_ = -1;
}

// The key needs its colon, since atol stops at the first character that is not part of a number:
// "VmRSS:" on "VmRSS:   5120 kB" gives 5120. -1 when no line matches.
long ClientRun::status_kib(const char* key) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
  return -1;
}

// CPU time of all threads of the forked process, -1 on failure.
std::int64_t ClientRun::cpu_ns() const {
  clockid_t id;
  timespec t{};
  if (::clock_getcpuclockid(pid_, &id) != 0 || ::clock_gettime(id, &t) != 0) return -1;
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t ClientRun::proc_cpu_ns() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may itself hold spaces or ')', so the last ')' ends it; two characters
  // on, field 3 begins.
  const auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state; 14 and 15 the CPU times
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) {
      stime = std::atoll(field.c_str());
      break;
    }
  }
  // Resolution is one clock tick: at 100 ticks a second, 3 ticks make 30,000,000 ns.
  return (utime + stime) * (1'000'000'000 / ::sysconf(_SC_CLK_TCK));
}

std::vector<ClientRun::TaskStat> ClientRun::task_stats() const {
  std::vector<TaskStat> out;
  const std::string dir = "/proc/" + std::to_string(pid_) + "/task";
  // The iterator throws if the directory is gone, so call this before the client is reaped.
  for (const auto& entry : std::filesystem::directory_iterator(dir, std::filesystem::directory_options::skip_permission_denied)) {
    TaskStat t{std::atol(entry.path().filename().c_str()), 0, 0, {}};
    std::ifstream sched(entry.path() / "schedstat");
    sched >> t.cpu_ns;
    std::ifstream status(entry.path() / "status");
    std::string line;
    // The match is tied to the line's start, which keeps "nonvoluntary_ctxt_switches:" out; 24 is
    // the length of the prefix.
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.switches = std::atol(line.c_str() + 24);
    std::ifstream(entry.path() / "comm") >> t.name;
    out.push_back(t);
  }
  return out;
}

}  // namespace bench
