#include "signals.hpp"

#include "fd_write.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace tui {

namespace {

constexpr int kDeadly[] = {SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                           SIGXCPU, SIGXFSZ,   SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,
                           SIGABRT, SIGTRAP,   SIGSYS};

// What a handler reads. Written by the loop's thread only while armed is 0; the handler may
// interrupt that thread at any point, so the fields are plain memory guarded by that flag.
struct Rescue {
  volatile sig_atomic_t armed = 0;
  volatile sig_atomic_t output_pending = 0;
  int fd = -1;
  termios saved{};
  char undo[256] = {};
  std::size_t undo_len = 0;
};
Rescue g_rescue;
bool g_installed = false;

void on_deadly(int signo) {
  if (g_rescue.armed != 0) {
    g_rescue.armed = 0;
    const int saved_errno = errno;
    // CAN ends a control sequence a cut-off frame left open, so the undo is read as such.
    // Bounded: a terminal that takes nothing for 100 ms is given up.
    if (g_rescue.output_pending != 0) write_bounded(g_rescue.fd, "\x18");
    write_bounded(g_rescue.fd, std::string_view(g_rescue.undo, g_rescue.undo_len));
    ::tcsetattr(g_rescue.fd, TCSANOW, &g_rescue.saved);
    errno = saved_errno;
  }
  // The default action, at once: the handler runs with SA_NODEFER. (A fault that returned
  // here would fault again, to the same end.)
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

// A stack overflow leaves no room on the faulting stack for the handler: it runs on its own.
// The handler needs a few hundred bytes; this is room for libc's own use of it besides.
alignas(16) char g_alt_stack[64 * 1024];

void install_alt_stack() {
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  ss.ss_flags = 0;
  ::sigaltstack(&ss, nullptr);
}

void install() {
  g_installed = true;
  install_alt_stack();
  for (int signo : kDeadly) {
    struct sigaction sa {};
    sa.sa_handler = on_deadly;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NODEFER | SA_ONSTACK;
    struct sigaction previous {};
    if (::sigaction(signo, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;  // not deadly in this process
    ::sigaction(signo, &sa, nullptr);
  }
}

}  // namespace

void arm_signal_restore(int fd, const termios& saved, std::string_view undo) {
  if (!g_installed) install();
  g_rescue.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_rescue.fd = fd;
  g_rescue.saved = saved;
  g_rescue.undo_len = std::min(undo.size(), sizeof g_rescue.undo);
  std::memcpy(g_rescue.undo, undo.data(), g_rescue.undo_len);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_rescue.armed = 1;
}

void disarm_signal_restore() { g_rescue.armed = 0; }

void note_output_pending(bool pending) { g_rescue.output_pending = pending ? 1 : 0; }

std::span<const int> deadly_signals() {
  return kDeadly;
}

}  // namespace tui
