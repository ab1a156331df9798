/*
 * Takes the place of the global allocation functions and, outside the sanitizers, of malloc,
 * calloc, realloc and pthread_mutex_lock in the program it is linked into. Each replacement counts
 * first, if `counting` is on, and then passes the call to the real function. Freeing is not
 * counted.
 */
#include "support/counted_allocation.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace orvo::test {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> locks{0};

}  // namespace orvo::test

namespace {

// Runs inside malloc itself, so it must not allocate. Relaxed order is enough for a plain tally.
void noteAllocation() {
  using namespace orvo::test;
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  noteAllocation();
  // malloc(0) may return null, which would wrongly end in bad_alloc, so a zero size asks for one
  // byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  noteAllocation();
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#ifndef ORVO_TEST_SANITIZED
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t size) {
  noteAllocation();
  // glibc's own entry point; calling malloc here would recurse without end.
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  noteAllocation();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  noteAllocation();
  return __libc_realloc(p, size);
}
using LockFunction = int (*)(pthread_mutex_t*);
LockFunction realLock = nullptr;
int pthread_mutex_lock(pthread_mutex_t* m) {
  using namespace orvo::test;
  if (counting.load(std::memory_order_relaxed)) locks.fetch_add(1, std::memory_order_relaxed);
  // Looked up at the first lock. RTLD_NEXT skips this definition, which would otherwise find and
  // call itself.
  if (!realLock) realLock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return realLock(m);
}
}
#endif
