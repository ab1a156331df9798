#include "orvo/task_pool.h"

#include <sched.h>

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
constexpr int kSpinRounds = 4000;
constexpr int kWaitSpins = 256;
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

bool TaskPool::runOne(uint32_t generation) {
  uint64_t s = state_.load(std::memory_order_acquire);
  for (;;) {
    if ((s >> 32) != generation) return false;
    const uint64_t index = s & kIndexMask;
    if (index >= ((s >> kCountShift) & kIndexMask)) return false;
    const EngineTask task = task_.load(std::memory_order_relaxed);
    void* const arg = arg_.load(std::memory_order_relaxed);
    // Claimed only while the call is still this generation's.
    if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      task(arg, static_cast<int32_t>(index));
      done_.fetch_add(1, std::memory_order_release);
      return true;
    }
  }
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
  while (runOne(generation)) {
  }
  // A task may be on a worker the system has put aside: after a short spin
  // this thread offers its core.
  for (int spin = 0; done_.load(std::memory_order_acquire) != count; ++spin) {
    if (spin < kWaitSpins) {
      ORVO_POOL_PAUSE();
    } else {
      std::this_thread::yield();
    }
  }
}

void TaskPool::work() {
  uint32_t seen = 0;
  for (;;) {
    uint32_t call = calls_.load(std::memory_order_acquire);
    for (int spin = 0; call == seen && spin < kSpinRounds; ++spin) {
      ORVO_POOL_PAUSE();
      call = calls_.load(std::memory_order_acquire);
    }
    if (call == seen) {
      calls_.wait(seen, std::memory_order_acquire);
      continue;
    }
    if (stop_.load()) return;
    seen = call;
    while (runOne(seen)) {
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

TaskPool& toolPool(int threads) {
  static std::unique_ptr<TaskPool> pool;
  if (!pool || (threads > 0 && pool->threads() != threads)) {
    pool.reset();
    pool = std::make_unique<TaskPool>(threads > 0 ? threads : availableCores());
  }
  return *pool;
}

}  // namespace orvo::tool
