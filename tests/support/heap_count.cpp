#include "support/heap_count.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

std::size_t g_live = 0;
std::size_t g_peak = 0;

void* take_or_null(std::size_t n) noexcept {
  void* p = std::malloc(n ? n : 1);
  if (!p) return nullptr;
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
  return p;
}

void* take(std::size_t n) {
  void* p = take_or_null(n);
  if (!p) throw std::bad_alloc();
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
// The nothrow forms too (GoogleTest uses one): a block from the sanitizers' own operator, given
// back here through free, would be a mismatch to them and uncounted here.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take_or_null(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take_or_null(n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
