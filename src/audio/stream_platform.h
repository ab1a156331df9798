// What the output stream needs of the operating system: a thread with a
// priority request, an auto-reset event with a timed wait, and a lock.
// Implemented over the standard library and over Win32; shared by both
// layers, so keep it stable.
#pragma once

#include <cstdint>

namespace orvo::sys {

using ThreadEntry = void (*)(void* argument);
struct ThreadHandle;
struct EventHandle;
struct LockHandle;

// Null when the thread cannot be started.
ThreadHandle* startThread(ThreadEntry entry, void* argument);
// Ask for the highest priority; a refusal is ignored.
void raiseThreadPriority(ThreadHandle* thread);
// True when the thread ended within the time (the handle is then released).
// False: it still runs; the handle stays valid until detachThread.
bool joinThread(ThreadHandle* thread, uint32_t timeoutMs);
void detachThread(ThreadHandle* thread);

// Auto-reset, initially not signalled. Null on failure.
EventHandle* createEvent();
void setEvent(EventHandle* event);
// True when signalled within the time; the signal is consumed.
bool waitEvent(EventHandle* event, uint32_t timeoutMs);
void closeEvent(EventHandle* event);

LockHandle* createLock();
void enterLock(LockHandle* lock);
void leaveLock(LockHandle* lock);
void deleteLock(LockHandle* lock);

}  // namespace orvo::sys
