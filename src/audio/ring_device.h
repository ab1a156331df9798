// The sound device as the output stream sees it: a looping ring of
// 65,536 bytes of 16-bit stereo frames at 44,100 Hz that starts silent, a play
// cursor readable at any time, lockable regions that may come back in two
// pieces, recovery of a lost buffer, and release. Shared by the SDL2 and
// Win32/DirectSound layers and the virtual device of the tests; keep it stable.
#pragma once

#include <cstdint>

namespace orvo {

enum class DeviceResult : int32_t { Ok = 0, BufferLost = 1, Failed = 2 };

class RingDevice {
 public:
  virtual ~RingDevice() = default;
  // Acquire the device for the window (may be null where the platform needs
  // none) and create the ring in the output format. False: nothing usable.
  virtual bool create(void* window) = 0;
  // Lock `bytes` bytes from `offset`; bytes == 0 locks the whole ring.
  virtual DeviceResult lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1,
                            void** region2, uint32_t* bytes2) = 0;
  virtual DeviceResult unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) = 0;
  // Start looping playback.
  virtual DeviceResult play() = 0;
  virtual DeviceResult playCursor(uint32_t* cursor) = 0;
  virtual DeviceResult restore() = 0;
  // Release everything create acquired; safe to call more than once.
  virtual void release() = 0;
};

// The device of the platform the program is built for (one per process).
RingDevice& platformRingDevice();

}  // namespace orvo
