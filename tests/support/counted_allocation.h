// Counting replacements of the allocator and of pthread_mutex_lock, for the
// tests that prove a real-time path allocates nothing and takes no lock.
// counted_allocation.cpp goes into a test program's sources; while `counting`
// is true, every operator new (and, outside the sanitizers, which bring their
// own allocator, every malloc, calloc and realloc) adds one to `allocations`,
// and every mutex taken adds one to `locks`.
#pragma once

#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVO_TEST_SANITIZED 1
#endif
#endif

namespace orvo::test {

extern std::atomic<bool> counting;
extern std::atomic<long> allocations;
extern std::atomic<long> locks;

}  // namespace orvo::test
