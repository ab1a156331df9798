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
  // Takes the next index of the call under way and runs it; false once it
  // has none left.
  bool runOne();

  // The call under way: its number in the high 32 bits, then its count of
  // tasks and the next index, 16 bits each; a claim adds 1 (the index runs
  // past the count by at most the number of threads). The task and its
  // argument change only once every task of a call has finished, before the
  // next call's state is stored; they are atomics so that a worker that
  // comes late reads them safely, and it runs a task only for an index below
  // the count of the state it claimed from.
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

// With more than one thread the tool's renders go over spans of blocks
// (synth/engine/span_render.h), each span rendered by the pool while the
// calling thread runs the next span's control step. The longest chain of a
// span's tasks, a group of voices block after block, then its strips and
// the master chain, is about a fifth of the one-thread work in the
// compiled-in tune, which has about ten voices sounding. Measured on 15
// cores of a busy machine (the tune, each count 7 times): 4 threads 1.05 s
// by the median, 6 0.96 s, 8 0.90 s, 11 0.95 s, 15 2.5 s (the threads more
// only wait, and take cores from the control step and the output).
inline constexpr int kDefaultThreads = 8;
// kDefaultThreads, at most the cores but one (which the control step takes,
// see render_loop.h); all the cores of a machine with fewer than three. On 4
// cores, 3 threads beside the control step took 0.82 of the time of 4
// without it.
int defaultThreads();

// The pool the tool's renders share: with `threads` threads (made again if
// the one there has another count), or 0: the one there, else one with
// defaultThreads. Not while a render runs on it.
TaskPool& toolPool(int threads = 0);

}  // namespace orvo::tool
