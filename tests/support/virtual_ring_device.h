// A ring device without sound for the tests: the ring is memory, the play cursor
// moves only when a test moves it, and switches make the device lose its
// buffer or fail its locks. Every call is counted.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/ring_device.h"
#include "audio/stream_constants.h"

namespace orvo {

class VirtualRingDevice final : public RingDevice {
 public:
  // What create leaves in the ring, so that the stream's own clearing shows.
  static constexpr uint8_t kUnclearedByte = 0xA5;

  bool create(void* window) override;
  DeviceResult lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void** region2,
                    uint32_t* bytes2) override;
  DeviceResult unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) override;
  DeviceResult play() override;
  DeviceResult playCursor(uint32_t* cursor) override;
  DeviceResult restore() override;
  void release() override;

  // The test's side.
  void setCursor(uint32_t cursor) { cursor_.store(cursor % kOutputRingBytes); }
  const int16_t* samples() const { return reinterpret_cast<const int16_t*>(ring_); }

  // Switches.
  std::atomic<bool> failCreate{false};
  std::atomic<bool> failPlay{false};
  std::atomic<bool> failLocks{false};      // every lock reports a plain failure
  std::atomic<int> lostCursorReads{0};     // this many cursor reads report a lost buffer
  std::atomic<int> lostLocks{0};           // this many locks report a lost buffer

  // Counters.
  std::atomic<int> cursorReads{0};
  std::atomic<int> locks{0};
  std::atomic<int> unlocks{0};
  std::atomic<int> restores{0};
  std::atomic<int> releases{0};
  std::atomic<bool> playing{false};
  std::atomic<bool> created{false};
  std::atomic<uint32_t> lastLockOffset{0};
  std::atomic<uint32_t> lastLockBytes{0};

 private:
  alignas(16) uint8_t ring_[kOutputRingBytes];
  std::atomic<uint32_t> cursor_{0};
};

}  // namespace orvo
