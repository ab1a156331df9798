/*
 * Passes stereo samples from a rendering thread to a consumer callback on a second thread, through
 * a ring of four slots. Pushed frames are copied into the slot being filled, a full slot is
 * posted, and the consumer thread takes slots in the order they were posted. One mutex guards the
 * counters and flags, and one condition variable wakes both sides.
 */
#include "orvo/chunk_pipe.h"

#include <algorithm>
#include <cstring>

namespace orvo::tool {

namespace {

constexpr size_t kSlots = 4;
constexpr uint32_t kSlotFrames = 16384;

}  // namespace

ChunkPipe::ChunkPipe(Consumer consumer) : consumer_(std::move(consumer)), slots_(kSlots) {
  for (Slot& s : slots_) s.samples.resize(2 * size_t{kSlotFrames});
  thread_ = std::thread([this] { consume(); });
}

ChunkPipe::~ChunkPipe() { finish(); }

void ChunkPipe::post() {
  std::unique_lock lock(mutex_);
  ++posted_;
  changed_.notify_all();
  // The next slot is the producer's once the consumer is done with it.
  changed_.wait(lock, [this] { return posted_ - consumed_ < kSlots; });
  // The counts keep growing and their remainder picks the slot: after 5 posts the next is slot 1,
  // free once 2 are consumed.
  filling_ = posted_ % kSlots;
  slots_[filling_].frames = 0;
}

bool ChunkPipe::push(const float* stereo, uint32_t frames) {
  while (frames > 0) {
    {
      std::lock_guard lock(mutex_);
      if (failed_) return false;
    }
    Slot& slot = slots_[filling_];
    const uint32_t n = std::min(frames, kSlotFrames - slot.frames);
    std::memcpy(slot.samples.data() + 2 * size_t{slot.frames}, stereo, 2 * size_t{n} * sizeof(float));
    slot.frames += n;
    stereo += 2 * size_t{n};
    frames -= n;
    if (slot.frames == kSlotFrames) post();
  }
  return true;
}

bool ChunkPipe::finish() {
  if (!finished_) {
    finished_ = true;
    if (slots_[filling_].frames > 0) post();
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  return !failed_;
}

void ChunkPipe::consume() {
  for (;;) {
    size_t index;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return consumed_ < posted_ || closed_; });
      if (consumed_ == posted_) return;
      index = consumed_ % kSlots;
    }
    const Slot& slot = slots_[index];
    // After a refusal the slots are still counted off without a call, so a producer waiting in
    // post is not left stuck.
    const bool ok = failed_ ? false : consumer_(slot.samples.data(), slot.frames);
    std::lock_guard lock(mutex_);
    if (!ok) failed_ = true;
    ++consumed_;
    changed_.notify_all();
  }
}

}  // namespace orvo::tool
