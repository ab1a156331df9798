// Hands a render's chunks to a consumer on its own thread (metering,
// conversion and writing), so that the rendering thread only copies them.
// The consumer sees every frame once, in order, in pieces of any size.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvo::tool {

class ChunkPipe {
 public:
  // False from the consumer stops it: later pushes return false.
  using Consumer = std::function<bool(const float* stereo, uint32_t frames)>;

  explicit ChunkPipe(Consumer consumer);
  ~ChunkPipe();  // finishes if finish was not called
  ChunkPipe(const ChunkPipe&) = delete;
  ChunkPipe& operator=(const ChunkPipe&) = delete;

  // Copies the frames; false once the consumer has refused a piece.
  bool push(const float* stereo, uint32_t frames);
  // Passes on what is left and waits for the consumer: false if it refused
  // any piece.
  bool finish();

 private:
  struct Slot {
    std::vector<float> samples;
    uint32_t frames = 0;
  };
  void consume();
  void post();

  Consumer consumer_;
  std::vector<Slot> slots_;
  size_t filling_ = 0;   // the producer's slot
  size_t posted_ = 0;    // slots handed over in all
  size_t consumed_ = 0;  // slots the consumer has finished
  bool closed_ = false;
  bool failed_ = false;
  bool finished_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace orvo::tool
