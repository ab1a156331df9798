#include "orvo/task_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVO_POOL_PAUSE() _mm_pause()
#else
#define ORVO_POOL_PAUSE() ((void)0)
#endif

namespace orvo::tool {

namespace {

// About 100 us of pause instructions before a worker sleeps.
// A worker spins this long after a call before it sleeps: longer than the
// work between two calls of a render, so that it sleeps only between renders.
constexpr auto kSpinTime = std::chrono::microseconds(500);
// The caller waits for the last tasks by spinning, and after this long offers
// its core (a worker may have been put aside).
constexpr auto kYieldAfter = std::chrono::microseconds(200);
constexpr int kPausesPerClockRead = 64;
constexpr uint64_t kIndexMask = 0xffffull;
constexpr int kCountShift = 16;

}  // namespace

TaskPool::TaskPool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  stop_.store(true);
  calls_.fetch_add(1, std::memory_order_release);
  calls_.notify_all();
  for (std::thread& t : workers_) t.join();
}

TaskRunner TaskPool::runner() {
  return TaskRunner{[](void* pool, int32_t count, EngineTask task, void* arg) {
                      static_cast<TaskPool*>(pool)->run(count, task, arg);
                    },
                    this};
}

bool TaskPool::runOne() {
  // An index of whichever call is under way: the state read here is that
  // call's, published after its task and argument.
  const uint64_t s = state_.fetch_add(1, std::memory_order_acq_rel);
  const uint64_t index = s & kIndexMask;
  if (index >= ((s >> kCountShift) & kIndexMask)) return false;
  const EngineTask task = task_.load(std::memory_order_relaxed);
  void* const arg = arg_.load(std::memory_order_relaxed);
  task(arg, static_cast<int32_t>(index));
  done_.fetch_add(1, std::memory_order_release);
  return true;
}

void TaskPool::run(int32_t count, EngineTask task, void* arg) {
  if (workers_.empty() || count < 2 || count > static_cast<int32_t>(kIndexMask)) {
    for (int32_t i = 0; i < count; ++i) task(arg, i);
    return;
  }
  // Every task of the previous call has finished, so no worker touches these.
  task_.store(task, std::memory_order_relaxed);
  arg_.store(arg, std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  const uint32_t generation = calls_.load(std::memory_order_relaxed) + 1;
  state_.store(uint64_t{generation} << 32 | static_cast<uint64_t>(count) << kCountShift, std::memory_order_release);
  calls_.store(generation, std::memory_order_release);
  calls_.notify_all();
  while (runOne()) {
  }
  // A task may be on a worker the system has put aside: after a short spin
  // this thread offers its core.
  std::chrono::steady_clock::time_point since{};
  for (int spin = 1; done_.load(std::memory_order_acquire) != count; ++spin) {
    ORVO_POOL_PAUSE();
    if (spin % kPausesPerClockRead != 0) continue;
    const auto now = std::chrono::steady_clock::now();
    if (since == std::chrono::steady_clock::time_point{}) {
      since = now;
    } else if (now - since > kYieldAfter) {
      std::this_thread::yield();
    }
  }
}

void TaskPool::work() {
  uint32_t seen = 0;
  for (;;) {
    uint32_t call = calls_.load(std::memory_order_acquire);
    const auto start = std::chrono::steady_clock::now();
    // Spinning, but offering the core now and then: on a busy machine the
    // thread that makes the next call may be waiting for one.
    for (int spin = 1; call == seen; ++spin) {
      ORVO_POOL_PAUSE();
      call = calls_.load(std::memory_order_acquire);
      if (spin % kPausesPerClockRead != 0) continue;
      if (std::chrono::steady_clock::now() - start > kSpinTime) break;
      std::this_thread::yield();
    }
    if (call == seen) {
      calls_.wait(seen, std::memory_order_acquire);
      continue;
    }
    if (stop_.load()) return;
    seen = call;
    while (runOne()) {
    }
  }
}

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

int defaultThreads() {
  const int cores = availableCores();
  return cores < 3 ? cores : std::min(cores - 1, kDefaultThreads);
}

TaskPool& toolPool(int threads) {
  static std::unique_ptr<TaskPool> pool;
  if (!pool || (threads > 0 && pool->threads() != threads)) {
    pool.reset();
    pool = std::make_unique<TaskPool>(threads > 0 ? threads : defaultThreads());
  }
  return *pool;
}

}  // namespace orvo::tool
