// The tool's threads for the engine's task runner: the calling thread and
// n - 1 workers take the tasks of one call between them. Workers spin for a
// short while after a call, since the next comes within microseconds while a
// render runs, then sleep until one comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "synth/engine/synth_engine.h"

namespace orvo::tool {

class TaskPool {
 public:
  // threads: all that take tasks, the caller included (1: no workers).
  explicit TaskPool(int threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }
  // The engine's runner on this pool; one caller at a time.
  TaskRunner runner();
  // Runs task(arg, i) for each i in [0, count) and returns when all are done.
  void run(int32_t count, EngineTask task, void* arg);

 private:
  void work();
  // Takes the next index of the call `generation` and runs it; false once
  // that call has none left (or a later one began).
  bool runOne(uint32_t generation);

  // The call under way: generation in the high 32 bits, then its count of
  // tasks and the next index, 16 bits each. The task and its argument are
  // atomics so that a worker that comes late reads them safely; it only runs
  // a task after claiming an index of the state it read them under, and they
  // change only once every index is claimed.
  // Idle workers watch only `calls_`, written once a call; claims go to
  // `state_` and finished tasks to `done_`, each on a line of its own.
  alignas(64) std::atomic<uint32_t> calls_{0};
  std::atomic<bool> stop_{false};
  alignas(64) std::atomic<uint64_t> state_{0};
  std::atomic<EngineTask> task_{nullptr};
  std::atomic<void*> arg_{nullptr};
  alignas(64) std::atomic<int32_t> done_{0};
  std::vector<std::thread> workers_;
};

// Threads this process may run on (its CPU affinity), at least 1.
int availableCores();

// The pool the tool's renders share: with `threads` threads (made again if
// the one there has another count), or 0: the one there, else one with
// availableCores. Not while a render runs on it.
TaskPool& toolPool(int threads = 0);

}  // namespace orvo::tool
