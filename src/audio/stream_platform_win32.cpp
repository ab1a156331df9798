// The output stream's thread, wake event and lock over Win32: CreateThread at
// THREAD_PRIORITY_HIGHEST, an auto-reset event, and a critical section.
//
// The handles are records in small static pools, so that nothing is
// allocated: a stream needs one thread, one event and one lock.
#include "audio/stream_platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace orvo::sys {

namespace {

constexpr int kPoolSize = 4;

}  // namespace

// A slot stays taken until the thread's function has returned and its handle
// has been released, so that a detached thread never loses its record.
struct ThreadHandle {
  HANDLE handle;
  ThreadEntry entry;
  void* argument;
  volatile LONG references;  // 0 free; one for the owner's handle, one for the running thread
};

struct LockHandle {
  CRITICAL_SECTION section;
  volatile LONG used;
};

namespace {

ThreadHandle threads[kPoolSize];
LockHandle locks[kPoolSize];

void dropReference(ThreadHandle* thread) { InterlockedDecrement(&thread->references); }

DWORD WINAPI threadMain(LPVOID parameter) {
  ThreadHandle* thread = static_cast<ThreadHandle*>(parameter);
  thread->entry(thread->argument);
  dropReference(thread);
  return 0;
}

}  // namespace

ThreadHandle* startThread(ThreadEntry entry, void* argument) {
  for (ThreadHandle& thread : threads) {
    if (InterlockedCompareExchange(&thread.references, 2, 0) != 0) continue;
    thread.entry = entry;
    thread.argument = argument;
    DWORD id = 0;
    thread.handle = CreateThread(nullptr, 0, threadMain, &thread, 0, &id);
    if (thread.handle == nullptr) {
      InterlockedExchange(&thread.references, 0);
      return nullptr;
    }
    return &thread;
  }
  return nullptr;
}

void raiseThreadPriority(ThreadHandle* thread) {
  if (thread != nullptr) SetThreadPriority(thread->handle, THREAD_PRIORITY_HIGHEST);
}

bool joinThread(ThreadHandle* thread, uint32_t timeoutMs) {
  if (thread == nullptr) return true;
  if (WaitForSingleObject(thread->handle, timeoutMs) != WAIT_OBJECT_0) return false;
  detachThread(thread);
  return true;
}

void detachThread(ThreadHandle* thread) {
  if (thread == nullptr) return;
  CloseHandle(thread->handle);
  thread->handle = nullptr;
  dropReference(thread);
}

EventHandle* createEvent() {
  // Auto-reset, not signalled, unnamed.
  return reinterpret_cast<EventHandle*>(CreateEventA(nullptr, FALSE, FALSE, nullptr));
}

void setEvent(EventHandle* event) {
  if (event != nullptr) SetEvent(reinterpret_cast<HANDLE>(event));
}

bool waitEvent(EventHandle* event, uint32_t timeoutMs) {
  if (event == nullptr) {
    Sleep(timeoutMs);
    return false;
  }
  return WaitForSingleObject(reinterpret_cast<HANDLE>(event), timeoutMs) == WAIT_OBJECT_0;
}

void closeEvent(EventHandle* event) {
  if (event != nullptr) CloseHandle(reinterpret_cast<HANDLE>(event));
}

LockHandle* createLock() {
  for (LockHandle& lock : locks) {
    if (InterlockedCompareExchange(&lock.used, 1, 0) != 0) continue;
    InitializeCriticalSection(&lock.section);
    return &lock;
  }
  return nullptr;
}

void enterLock(LockHandle* lock) {
  if (lock != nullptr) EnterCriticalSection(&lock->section);
}

void leaveLock(LockHandle* lock) {
  if (lock != nullptr) LeaveCriticalSection(&lock->section);
}

void deleteLock(LockHandle* lock) {
  if (lock == nullptr) return;
  DeleteCriticalSection(&lock->section);
  InterlockedExchange(&lock->used, 0);
}

}  // namespace orvo::sys
