// The test ring device: DirectSound-style locks that split at the ring's end.
#include "support/virtual_ring_device.h"

#include <cstring>

namespace orvo {

// Plays the part of a sound buffer in plain memory, so that a test decides when calls succeed,
// fail or lose the buffer. Until create succeeds, and again after release, lock, unlock, play and
// playCursor report Failed, while restore answers Ok in any state. Locks hand out pointers into
// the ring itself, so what the caller writes is at once what samples() shows.
bool VirtualRingDevice::create(void*) {
  if (failCreate.load()) return false;
  std::memset(ring_, kUnclearedByte, sizeof ring_);
  cursor_.store(0);
  created.store(true);
  return true;
}

DeviceResult VirtualRingDevice::lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1,
                                     void** region2, uint32_t* bytes2) {
  locks.fetch_add(1);
  lastLockOffset.store(offset);
  lastLockBytes.store(bytes);
  *region1 = nullptr;
  *region2 = nullptr;
  *bytes1 = 0;
  *bytes2 = 0;
  if (!created.load() || failLocks.load()) return DeviceResult::Failed;
  // Each lost lock uses up one count: with 2 set, two locks lose the buffer and the third goes on.
  // A plain failure above leaves the count alone.
  if (lostLocks.load() > 0) {
    lostLocks.fetch_sub(1);
    return DeviceResult::BufferLost;
  }
  if (bytes == 0) {
    *region1 = ring_;
    *bytes1 = kOutputRingBytes;
    return DeviceResult::Ok;
  }
  if (offset >= kOutputRingBytes || bytes > kOutputRingBytes) return DeviceResult::Failed;
  // Asking for 48 bytes from 16 before the end gives 16 in region1 and 32 from the ring's start in
  // region2.
  const uint32_t first = kOutputRingBytes - offset < bytes ? kOutputRingBytes - offset : bytes;
  *region1 = ring_ + offset;
  *bytes1 = first;
  if (first < bytes) {
    *region2 = ring_;
    *bytes2 = bytes - first;
  }
  return DeviceResult::Ok;
}

DeviceResult VirtualRingDevice::unlock(void*, uint32_t, void*, uint32_t) {
  unlocks.fetch_add(1);
  return created.load() ? DeviceResult::Ok : DeviceResult::Failed;
}

DeviceResult VirtualRingDevice::play() {
  if (!created.load() || failPlay.load()) return DeviceResult::Failed;
  playing.store(true);
  return DeviceResult::Ok;
}

DeviceResult VirtualRingDevice::playCursor(uint32_t* cursor) {
  cursorReads.fetch_add(1);
  if (!created.load()) return DeviceResult::Failed;
  if (lostCursorReads.load() > 0) {
    lostCursorReads.fetch_sub(1);
    return DeviceResult::BufferLost;
  }
  *cursor = cursor_.load();
  return DeviceResult::Ok;
}

DeviceResult VirtualRingDevice::restore() {
  restores.fetch_add(1);
  return DeviceResult::Ok;
}

void VirtualRingDevice::release() {
  releases.fetch_add(1);
  created.store(false);
  playing.store(false);
}

}  // namespace orvo
