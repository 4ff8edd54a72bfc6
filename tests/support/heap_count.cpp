/*
 * Keeps a running total of the heap bytes behind the global new and delete replaced below, through
 * take() and give(), and remembers the highest total.
 */
#include "support/heap_count.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

std::size_t g_live = 0;
std::size_t g_peak = 0;

void* take(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  // The allocator's size for the block, which may exceed n, because give() gets no n and must
  // subtract the same figure.
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
  return p;
}

void give(void* p) {
  if (!p) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

namespace heap {

std::size_t live() { return g_live; }
std::size_t peak() { return g_peak; }
void reset_peak() { g_peak = g_live; }

}  // namespace heap

void* operator new(std::size_t n) { return take(n); }
void* operator new[](std::size_t n) { return take(n); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
