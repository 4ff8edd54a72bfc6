#include "vesk_lib/stack_room.hpp"

#include <pthread.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

namespace vesk::stack_room {
namespace {

// The main thread's stack may grow down from the top of its mapping by the stack's limit,
// which `ulimit -s` sets. The top lies just above the program's file name, the last thing the
// kernel put there. Worked out here rather than asked of pthread_getattr_np, which for the
// main thread reads /proc/self/maps with stdio, and that alone made the client's resident set
// grow by tens of KiB of library pages. 0 when the stack has no limit.
std::uintptr_t main_stack_low() {
  const auto* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  rlimit limit{};
  if (execfn == nullptr || getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return 0;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(execfn) + std::strlen(execfn) + 1;
  const std::uintptr_t top = (end + page - 1) & ~(page - 1);
  return limit.rlim_cur < top ? top - limit.rlim_cur : 0;
}

// Another thread's stack is the block its creator gave it.
std::uintptr_t thread_stack_low() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const int got = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  return got == 0 ? reinterpret_cast<std::uintptr_t>(low) : 0;
}

}  // namespace

std::uintptr_t floor() {
  thread_local const std::uintptr_t low = getpid() == gettid() ? main_stack_low() : thread_stack_low();
  return low == 0 ? 0 : low + kReserve;
}

}  // namespace vesk::stack_room
