// Checks the Win32 layers under the player on their own: the output thread's
// event, thread and lock, the fixed caption window and its close request, and
// the DirectSound ring. Run under Windows (or Wine); prints one line per check
// and exits 1 when any failed. With --sound a working sound device is
// required; without it the ring is checked only when one opens.
#include <cstdio>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "app/window_platform.h"
#include "audio/ring_device.h"
#include "audio/stream_platform.h"

namespace {

// Running total of failed checks. A failure does not stop the run, so the later checks still print
// their lines, and main turns any count above zero into exit status 1.
int failures = 0;

// The detail text is printed only on failure and only when it is not empty, so passing lines stay
// short.
void check(bool ok, const char* name, const char* detail = "") {
  std::printf("%s %s%s%s\n", ok ? "ok" : "FAIL", name, ok || !*detail ? "" : ": ", ok ? "" : detail);
  if (!ok) ++failures;
}

// Shared by the checking thread and the workers it starts. volatile keeps the reads and writes of
// the counters in place but does not make an increment atomic; that is the lock's job.
struct Worker {
  orvo::sys::EventHandle* go;
  orvo::sys::LockHandle* lock;
  volatile long counter;
  int rounds;
  volatile long highestPriority;
};

// The wait's result is not looked at: after 5 seconds without a signal the worker goes on and
// counts anyway, so a missing signal cannot hang it for good.
void waitThenCount(void* argument) {
  Worker* worker = static_cast<Worker*>(argument);
  orvo::sys::waitEvent(worker->go, 5000);
  const long priority = GetThreadPriority(GetCurrentThread());
  // The field starts at THREAD_PRIORITY_IDLE (-15), so the raised worker's THREAD_PRIORITY_HIGHEST
  // (2) replaces it, and a worker at normal priority (0) does not lower it again.
  if (priority > worker->highestPriority) worker->highestPriority = priority;
  for (int i = 0; i < worker->rounds; ++i) {
    orvo::sys::enterLock(worker->lock);
    worker->counter = worker->counter + 1;  // a plain read-modify-write, safe only under the lock
    orvo::sys::leaveLock(worker->lock);
  }
}

void checkStreamPlatform() {
  using namespace orvo::sys;
  EventHandle* event = createEvent();
  check(event != nullptr, "event created");
  check(!waitEvent(event, 0), "event starts unsignalled");
  const DWORD before = GetTickCount();
  check(!waitEvent(event, 60), "timed wait runs out");
  // The margin below 60 ms allows for the coarse steps of GetTickCount, about 10 to 16 ms. The
  // unsigned difference stays right even when the tick counter wraps between the two readings.
  check(GetTickCount() - before >= 40, "timed wait waits");
  setEvent(event);
  check(waitEvent(event, 0), "set event is seen");
  check(!waitEvent(event, 0), "signal is consumed (auto-reset)");
  closeEvent(event);

  // Two workers released together by one event each; the lock must keep
  // their unsynchronised increments apart.
  Worker worker{createEvent(), createLock(), 0, 200000, THREAD_PRIORITY_IDLE};
  check(worker.lock != nullptr, "lock created");
  ThreadHandle* first = startThread(waitThenCount, &worker);
  ThreadHandle* second = startThread(waitThenCount, &worker);
  check(first != nullptr && second != nullptr, "threads started");
  // Done before the event is set, while the worker is still waiting, so the new priority is in
  // force when the worker reads it.
  raiseThreadPriority(first);
  // A join that runs out must leave the handle usable, because the same thread is joined again
  // below.
  check(!joinThread(first, 20), "join runs out while the thread waits");
  setEvent(worker.go);
  // An auto-reset event holds one signal at most: two sets without a wait between them count as
  // one. The pause gives a worker time to take the first signal before the second is set.
  Sleep(1);
  setEvent(worker.go);
  const bool joined = joinThread(first, 5000) && joinThread(second, 5000);
  check(joined, "threads joined");
  char detail[64];
  std::snprintf(detail, sizeof detail, "counter %ld", worker.counter);
  // Two workers of 200,000 rounds must give 400,000; an update lost between the read and the write
  // leaves the total lower.
  check(worker.counter == 2L * worker.rounds, "lock serialises the workers", detail);
  check(worker.highestPriority == THREAD_PRIORITY_HIGHEST, "raised thread runs at the highest priority");

  // A detached thread keeps running to its end; the pool serves new threads
  // for as long as earlier ones are joined or detached.
  worker.counter = 0;
  // With one round, a counter of 1 shows that the detached thread has done its work. No worker is
  // running here, so the fields can be changed without the lock.
  worker.rounds = 1;
  ThreadHandle* detached = startThread(waitThenCount, &worker);
  check(detached != nullptr && !joinThread(detached, 10), "thread still waiting");
  detachThread(detached);
  setEvent(worker.go);
  // The handle was given up by detaching, so the counter is polled instead, for at most 200 x 5
  // ms, about a second.
  for (int i = 0; i < 200 && worker.counter == 0; ++i) Sleep(5);
  check(worker.counter == 1, "detached thread ran to its end");
  bool reused = true;
  for (int i = 0; i < 12; ++i) {
    // Set before the thread exists: the signal stays until that thread's wait takes it, so each
    // pass ends without a timeout.
    setEvent(worker.go);
    ThreadHandle* thread = startThread(waitThenCount, &worker);
    reused = reused && thread != nullptr && joinThread(thread, 5000);
  }
  check(reused, "thread records are reused");
  closeEvent(worker.go);
  deleteLock(worker.lock);
}

// Returns the window still open, since the ring is created on it next; main closes it through
// platformShutdown.
HWND checkWindow() {
  using namespace orvo::shell;
  platformInit();
  check(openWindow(0, 0, 0, 322, 205, "orvo play check", kStyleCaptionCloseCentred) != 0, "window opened");
  HWND window = static_cast<HWND>(nativeHandle(0));
  check(window != nullptr && IsWindowVisible(window), "window shown");
  RECT client{};
  GetClientRect(window, &client);
  char detail[96];
  std::snprintf(detail, sizeof detail, "%ld x %ld", client.right - client.left, client.bottom - client.top);
  check(client.right - client.left == 322 && client.bottom - client.top == 205, "client area 322 x 205", detail);

  const LONG style = GetWindowLongA(window, GWL_STYLE);
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared; a
  // non-zero test would accept a plain border.
  check((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU), "caption and system menu");
  check((style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0, "no sizing border, no min or max box");

  RECT outer{};
  GetWindowRect(window, &outer);
  // Half of the free space goes on each side: an outer width of 328 on a 1920-pixel screen gives x
  // = 796. A window larger than the screen gives a negative result, which is raised to 0 below.
  LONG x = (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2;
  LONG y = (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  std::snprintf(detail, sizeof detail, "at %ld,%ld, centre %ld,%ld", outer.left, outer.top, x, y);
  check(outer.left == x && outer.top == y, "centred on the screen", detail);
  check(openWindow(0, 0, 0, 322, 205, "again", kStyleCaptionCloseCentred) == 0, "window number taken");

  // A close request, as the system menu's Close sends it, becomes the close
  // event and leaves the window alive.
  PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  bool closed = false;
  // Other events may come first and are dropped. The bound on the number of calls turns a close
  // event that never comes into a failed check.
  for (int i = 0; i < 10000 && !closed; ++i) closed = waitEvent() == kCloseEvent;
  check(closed, "close request gives the close event");
  check(IsWindow(window), "close request does not destroy the window");
  return window;
}

void checkRing(HWND window, bool soundRequired) {
  orvo::RingDevice& ring = orvo::platformRingDevice();
  const bool created = ring.create(window);
  if (!created) {
    // A device that does not open counts as a failure only with --sound.
    check(!soundRequired, "sound device opened");
    std::printf("ring: no sound device\n");
    void* r1;
    void* r2;
    uint32_t b1, b2;
    // The pointers are deliberately not initialised: lock has to set them to null itself, even
    // when it fails.
    check(ring.lock(0, 0, &r1, &b1, &r2, &b2) == orvo::DeviceResult::Failed && r1 == nullptr && r2 == nullptr,
          "no device: lock fails cleanly");
    ring.release();
    return;
  }
  void* region1 = nullptr;
  void* region2 = nullptr;
  uint32_t bytes1 = 0, bytes2 = 0;
  check(ring.lock(0, 0, &region1, &bytes1, &region2, &bytes2) == orvo::DeviceResult::Ok, "whole ring locked");
  check(region1 != nullptr && bytes1 == 65536 && bytes2 == 0, "whole ring is one 65,536-byte region");
  if (region1 != nullptr) std::memset(region1, 0, bytes1);
  check(ring.unlock(region1, bytes1, region2, bytes2) == orvo::DeviceResult::Ok, "whole ring unlocked");

  // Starts 64 bytes before the end and asks for 192, so 64 bytes lie at the end and the other 128
  // at the start of the ring.
  check(ring.lock(65536 - 64, 192, &region1, &bytes1, &region2, &bytes2) == orvo::DeviceResult::Ok,
        "wrapping lock");
  check(region1 != nullptr && bytes1 == 64 && region2 != nullptr && bytes2 == 128,
        "wrapping lock returns the end and the start of the ring");
  ring.unlock(region1, bytes1, region2, bytes2);

  uint32_t start = 0, later = 0;
  check(ring.play() == orvo::DeviceResult::Ok, "ring plays");
  ring.playCursor(&start);
  Sleep(300);
  check(ring.playCursor(&later) == orvo::DeviceResult::Ok, "play cursor read");
  char detail[64];
  std::snprintf(detail, sizeof detail, "from %u to %u", start, later);
  // The cursor may have wrapped during the pause, so a smaller value than the first is accepted;
  // only an equal one means that it stood still.
  check(later < 65536 && later != start, "play cursor moves inside the ring", detail);
  check(ring.restore() == orvo::DeviceResult::Ok, "restore of a playing ring");
  ring.release();
  // The second release is intended: releasing twice has to be harmless.
  ring.release();
  check(ring.play() == orvo::DeviceResult::Failed, "released ring refuses to play");
}

}  // namespace

int main(int argc, char** argv) {
  const bool soundRequired = argc > 1 && std::strcmp(argv[1], "--sound") == 0;
  checkStreamPlatform();
  HWND window = checkWindow();
  checkRing(window, soundRequired);
  // Comes after checkRing has released the ring, which was created on this window.
  orvo::shell::platformShutdown();
  check(!IsWindow(window), "shutdown destroys the window");
  std::printf("%s\n", failures == 0 ? "all checks passed" : "checks failed");
  return failures == 0 ? 0 : 1;
}
