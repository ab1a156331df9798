// The output stream's thread, wake event and lock over the standard library
// (and POSIX for the priority request). The Windows build has its own.
//
// Handles are records in small static pools, so that nothing is allocated
// for them: a stream needs one thread, one event and one lock, and a thread
// that was detached keeps its record until it has ended.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "audio/stream_platform.h"

namespace orvo::sys {

namespace {
constexpr int kPoolSize = 8;
}  // namespace

struct ThreadHandle {
  std::thread thread;
  ThreadEntry entry;
  void* argument;
  std::mutex mutex;
  std::condition_variable ended;
  bool finished;
  std::atomic<int> references;  // 0 free; one for the owner's handle, one for the running thread
};

struct EventHandle {
  std::mutex mutex;
  std::condition_variable signal;
  bool signalled;
  std::atomic<int> used;
};

// Recursive, as a Win32 critical section is: a host holding the stream lock
// may still ask for the position.
struct LockHandle {
  std::recursive_mutex mutex;
  std::atomic<int> used;
};

namespace {

// Never destroyed: a detached thread may still use its records while the
// process exits.
template <typename Record>
union Pool {
  Record records[kPoolSize];
  Pool() : records() {}
  ~Pool() {}
};

Pool<ThreadHandle> threadPool;
Pool<EventHandle> eventPool;
Pool<LockHandle> lockPool;

template <typename Record>
Record* claim(Record (&pool)[kPoolSize], std::atomic<int> Record::*flag, int value) {
  for (Record& record : pool) {
    int expected = 0;
    if ((record.*flag).compare_exchange_strong(expected, value)) return &record;
  }
  return nullptr;
}

void dropReference(ThreadHandle* thread) { thread->references.fetch_sub(1, std::memory_order_acq_rel); }

void threadMain(ThreadHandle* thread) {
  thread->entry(thread->argument);
  {
    std::lock_guard<std::mutex> guard(thread->mutex);
    thread->finished = true;
    thread->ended.notify_all();
  }
  dropReference(thread);
}

}  // namespace

ThreadHandle* startThread(ThreadEntry entry, void* argument) {
  ThreadHandle* thread = claim(threadPool.records, &ThreadHandle::references, 2);
  if (thread == nullptr) return nullptr;
  thread->entry = entry;
  thread->argument = argument;
  thread->finished = false;
  try {
    thread->thread = std::thread(threadMain, thread);
  } catch (const std::system_error&) {
    thread->references.store(0);
    return nullptr;
  }
  return thread;
}

void raiseThreadPriority(ThreadHandle* thread) {
  if (thread == nullptr) return;
  // Any real-time priority runs ahead of every ordinary thread; without the
  // right to it the thread simply keeps its normal priority.
  sched_param parameter{};
  parameter.sched_priority = sched_get_priority_min(SCHED_RR);
  pthread_setschedparam(thread->thread.native_handle(), SCHED_RR, &parameter);
}

bool joinThread(ThreadHandle* thread, uint32_t timeoutMs) {
  if (thread == nullptr) return true;
  {
    std::unique_lock<std::mutex> guard(thread->mutex);
    if (!thread->ended.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                [thread] { return thread->finished; })) {
      return false;
    }
  }
  thread->thread.join();
  dropReference(thread);
  return true;
}

void detachThread(ThreadHandle* thread) {
  if (thread == nullptr) return;
  thread->thread.detach();
  dropReference(thread);
}

EventHandle* createEvent() {
  EventHandle* event = claim(eventPool.records, &EventHandle::used, 1);
  if (event != nullptr) event->signalled = false;
  return event;
}

void setEvent(EventHandle* event) {
  if (event == nullptr) return;
  std::lock_guard<std::mutex> guard(event->mutex);
  event->signalled = true;
  event->signal.notify_one();
}

bool waitEvent(EventHandle* event, uint32_t timeoutMs) {
  if (event == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return false;
  }
  std::unique_lock<std::mutex> guard(event->mutex);
  if (!event->signal.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [event] { return event->signalled; })) {
    return false;
  }
  event->signalled = false;
  return true;
}

void closeEvent(EventHandle* event) {
  if (event != nullptr) event->used.store(0);
}

LockHandle* createLock() { return claim(lockPool.records, &LockHandle::used, 1); }

void enterLock(LockHandle* lock) {
  if (lock != nullptr) lock->mutex.lock();
}

void leaveLock(LockHandle* lock) {
  if (lock != nullptr) lock->mutex.unlock();
}

void deleteLock(LockHandle* lock) {
  if (lock != nullptr) lock->used.store(0);
}

}  // namespace orvo::sys
