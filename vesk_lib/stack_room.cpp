#include "vesk_lib/stack_room.hpp"

#include <pthread.h>

namespace vesk::stack_room {
namespace {

// The lowest address of this thread's stack, 0 when it cannot be told. For the main thread
// glibc derives it from the stack's limit, which `ulimit -s` sets, and the mapping it reads
// once from /proc; without /proc the reader's cap alone bounds the nesting.
std::uintptr_t stack_low() {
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
  thread_local const std::uintptr_t low = stack_low();
  return low == 0 ? 0 : low + kReserve;
}

}  // namespace vesk::stack_room
