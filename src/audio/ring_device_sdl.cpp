// The output ring over SDL2 audio: the ring lives in memory, and SDL's audio
// callback plays it from the play cursor, advancing the cursor by what it
// takes (at least 2048 frames a time). The device runs at 44,100 Hz, signed
// 16-bit stereo; SDL converts where the hardware wants something else.
//
// A device that SDL has given up on (the sound server went away), or whose
// callback has not come for kStallMs, fails its cursor reads, which tells
// the stream that the device is gone.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "audio/ring_device.h"
#include "audio/stream_constants.h"

namespace orvo {

namespace {

constexpr int kCallbackFrames = 2048;  // about 46 ms
constexpr Uint32 kStallMs = 900;

// The audio back ends SDL tries in turn (PulseAudio, ALSA, JACK) write their
// own complaints to stderr when they find nothing; the host reports the
// outcome in one line of its own. Holds stderr on /dev/null meanwhile.
class QuietStderr {
 public:
  QuietStderr() {
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

class SdlRingDevice final : public RingDevice {
 public:
  bool create(void*) override {
    release();
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    audioStarted_ = true;
    std::memset(ring_, 0, sizeof ring_);
    cursor_.store(0);

    SDL_AudioSpec wanted{};
    wanted.freq = kOutputSampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = kCallbackFrames;
    wanted.callback = feed;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0) {
      release();
      return false;
    }
    return true;
  }

  DeviceResult lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void** region2,
                    uint32_t* bytes2) override {
    *region1 = nullptr;
    *region2 = nullptr;
    *bytes1 = 0;
    *bytes2 = 0;
    if (device_ == 0 || offset >= kOutputRingBytes || bytes > kOutputRingBytes) return DeviceResult::Failed;
    if (bytes == 0) {
      *region1 = ring_;
      *bytes1 = kOutputRingBytes;
      return DeviceResult::Ok;
    }
    const uint32_t first = kOutputRingBytes - offset < bytes ? kOutputRingBytes - offset : bytes;
    *region1 = ring_ + offset;
    *bytes1 = first;
    if (first < bytes) {
      *region2 = ring_;
      *bytes2 = bytes - first;
    }
    return DeviceResult::Ok;
  }

  // The regions are the ring itself; the callback only ever reads ahead of
  // the cursor, the stream only writes behind it. The count published here
  // orders each write before the callback's later read of the same bytes.
  DeviceResult unlock(void*, uint32_t, void*, uint32_t) override {
    written_.fetch_add(1, std::memory_order_release);
    return device_ != 0 ? DeviceResult::Ok : DeviceResult::Failed;
  }

  DeviceResult play() override {
    if (device_ == 0) return DeviceResult::Failed;
    SDL_PauseAudioDevice(device_, 0);
    playing_ = true;
    lastCursor_ = cursor_.load(std::memory_order_acquire);
    lastMove_ = SDL_GetTicks();
    return DeviceResult::Ok;
  }

  DeviceResult playCursor(uint32_t* cursor) override {
    if (device_ == 0) return DeviceResult::Failed;
    *cursor = cursor_.load(std::memory_order_acquire);
    if (!playing_) return DeviceResult::Ok;
    if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) return DeviceResult::Failed;
    const Uint32 now = SDL_GetTicks();
    if (*cursor != lastCursor_) {
      lastCursor_ = *cursor;
      lastMove_ = now;
    } else if (now - lastMove_ > kStallMs) {
      return DeviceResult::Failed;
    }
    return DeviceResult::Ok;
  }

  // A ring in memory is never lost.
  DeviceResult restore() override { return device_ != 0 ? DeviceResult::Ok : DeviceResult::Failed; }

  // Closing the device waits for a running callback and ends the sound at once.
  void release() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    playing_ = false;
    if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audioStarted_ = false;
  }

 private:
  static void SDLCALL feed(void* userdata, Uint8* out, int length) {
    SdlRingDevice& self = *static_cast<SdlRingDevice*>(userdata);
    self.written_.load(std::memory_order_acquire);
    uint32_t cursor = self.cursor_.load(std::memory_order_relaxed);
    uint32_t remaining = static_cast<uint32_t>(length);
    while (remaining > 0) {
      uint32_t piece = kOutputRingBytes - cursor;
      if (piece > remaining) piece = remaining;
      std::memcpy(out, self.ring_ + cursor, piece);
      out += piece;
      remaining -= piece;
      cursor = (cursor + piece) % kOutputRingBytes;
    }
    self.cursor_.store(cursor, std::memory_order_release);
  }

  alignas(16) uint8_t ring_[kOutputRingBytes];
  std::atomic<uint32_t> cursor_{0};
  std::atomic<uint32_t> written_{0};
  SDL_AudioDeviceID device_ = 0;
  bool audioStarted_ = false;
  // The stream thread's watch over the callback.
  bool playing_ = false;
  uint32_t lastCursor_ = 0;
  Uint32 lastMove_ = 0;
};

SdlRingDevice sdlDevice;

}  // namespace

RingDevice& platformRingDevice() { return sdlDevice; }

}  // namespace orvo
