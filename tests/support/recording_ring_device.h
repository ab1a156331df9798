// A ring device that plays in real time into memory: a thread moves the play
// cursor at 44,100 frames a second and keeps every frame it passes, so that
// a test hears exactly what a listener would have heard.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/ring_device.h"
#include "audio/stream_constants.h"

namespace orvo {

// The writer fills the ring through lock and unlock while the thread started by play reads it at
// the cursor. The order is create, play, release, and only then recording.
class RecordingRingDevice final : public RingDevice {
 public:
  // Two samples per frame. The reserved capacity is also the limit in run, so the clock thread
  // never reallocates.
  explicit RecordingRingDevice(size_t maxFrames) { recording_.reserve(2 * maxFrames); }
  ~RecordingRingDevice() override { release(); }

  bool create(void*) override {
    // Bytes never written play as samples of 0x5A5A = 23130, so a gap does not pass for silence.
    std::memset(ring_, 0x5A, sizeof ring_);
    cursor_.store(0);
    created_ = true;
    return true;
  }
  DeviceResult lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void** region2,
                    uint32_t* bytes2) override {
    *region2 = nullptr;
    *bytes2 = 0;
    // A length of 0 asks for the whole ring.
    if (bytes == 0) bytes = kOutputRingBytes;
    // A range past the end is split: 40 bytes starting 16 before the end give 16 there and 24 at
    // the start of the ring.
    const uint32_t first = kOutputRingBytes - offset < bytes ? kOutputRingBytes - offset : bytes;
    *region1 = ring_ + offset;
    *bytes1 = first;
    if (first < bytes) {
      *region2 = ring_;
      *bytes2 = bytes - first;
    }
    return DeviceResult::Ok;
  }
  DeviceResult unlock(void*, uint32_t, void*, uint32_t) override {
    // Pairs with the acquire load in run, which makes the samples written before this call visible
    // to the clock thread.
    written_.fetch_add(1, std::memory_order_release);
    return DeviceResult::Ok;
  }
  DeviceResult play() override {
    running_.store(true);
    clock_ = std::thread([this] { run(); });
    return DeviceResult::Ok;
  }
  DeviceResult playCursor(uint32_t* cursor) override {
    *cursor = cursor_.load(std::memory_order_acquire);
    return DeviceResult::Ok;
  }
  DeviceResult restore() override { return DeviceResult::Ok; }
  void release() override {
    running_.store(false);
    // After the join nothing appends to the recording any more. The joinable check lets the
    // destructor call release again.
    if (clock_.joinable()) clock_.join();
    created_ = false;
  }

  // After release: every frame played, interleaved left, right.
  const std::vector<int16_t>& recording() const { return recording_; }

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    uint64_t played = 0;
    while (running_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      // Counted from the start, not per sleep, so late wake-ups do not add up: 2,000 microseconds
      // make 88 frames.
      const uint64_t due = static_cast<uint64_t>(elapsed) * kOutputSampleRate / 1000000;
      written_.load(std::memory_order_acquire);
      uint32_t cursor = cursor_.load(std::memory_order_relaxed);
      // When the recording is full the cursor stops too, though the thread runs on until release.
      for (; played < due && recording_.size() + 2 <= recording_.capacity(); ++played) {
        int16_t frame[2];
        std::memcpy(frame, ring_ + cursor, sizeof frame);
        recording_.push_back(frame[0]);
        recording_.push_back(frame[1]);
        cursor = (cursor + kOutputFrameBytes) % kOutputRingBytes;
      }
      cursor_.store(cursor, std::memory_order_release);
    }
  }

  alignas(16) uint8_t ring_[kOutputRingBytes];
  std::atomic<uint32_t> cursor_{0};
  std::atomic<uint32_t> written_{0};
  std::atomic<bool> running_{false};
  bool created_ = false;
  std::thread clock_;
  std::vector<int16_t> recording_;
};

}  // namespace orvo
