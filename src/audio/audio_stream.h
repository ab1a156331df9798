// Streaming output: an output thread pulls float frames through a render
// callback and writes them as 16-bit stereo into a looping ring just behind
// its play cursor: sample = clamp(nearest-even(float × scale), ±32600), and a
// sample that is not a number becomes silence (0).
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/ring_device.h"
#include "audio/stream_platform.h"
#include "audio/stream_constants.h"

namespace orvo {

// Writes frames × 2 interleaved floats (left, right), nominally within ±1.
using RenderCallback = void (*)(void* context, float* output, uint32_t frames);

// The PCM wave format of the ring: 44,100 Hz, 16-bit, stereo.
struct WaveFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t framesPerSecond;
  uint32_t bytesPerSecond;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraBytes;
};

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint32_t kStreamWaitMs = 21;
inline constexpr uint32_t kStreamCloseWaitMs = 1000;
inline constexpr float kStreamFullScale = 32768.0f;
// The first lap of the ring plays the silence written by open.
inline constexpr int32_t kStreamStartPosition = -kOutputRingBytes;

struct AudioStream {
  // Settings.
  RingDevice* device;  // the ring; null when closed
  RenderCallback callback;
  void* context;
  std::atomic<float> scale;  // 32768 × volume; read by the thread for every sample
  std::atomic<uint8_t> exitFlag;
  // Samples the thread clamped or found not to be numbers since open.
  std::atomic<uint64_t> clampedSamples;
  // Set when the device stopped answering for its play cursor (the sound
  // server went away, the card was removed). The thread goes on silently.
  std::atomic<uint8_t> deviceFailed;
  sys::ThreadHandle* thread;
  // Running state of the output thread.
  void* region1;
  uint32_t bytes1;
  void* region2;
  uint32_t bytes2;
  uint32_t playCursor;
  uint32_t writePosition;  // multiple of kStreamAlignBytes
  sys::EventHandle* wakeEvent;
  sys::LockHandle* streamLock;
  // getPosition's state.
  uint32_t queryCursor;
  int32_t bytesWritten;  // starts one ring length below zero
  int32_t lastPosition;
  WaveFormat format;
  float frameBuffer[kStreamFrameBufferFrames * 2];
};

// Opens the platform's ring device. -1 on success, 0 on failure (after close).
int32_t open(AudioStream& stream, RenderCallback callback, void* context, void* window);
// The same over a given ring device.
int32_t open(AudioStream& stream, RingDevice& device, RenderCallback callback, void* context,
             void* window);
// Ends the thread (waiting at most 1000 ms) and releases what open acquired.
// A thread still running then is detached and keeps its ring, lock and event.
void close(AudioStream& stream);
// Bytes of rendered audio played so far.
int32_t getPosition(AudioStream& stream);
void setVolume(AudioStream& stream, float volume);
void wake(AudioStream& stream);
void lock(AudioStream& stream);
void unlock(AudioStream& stream);
// True once the running device has failed.
bool deviceFailed(const AudioStream& stream);

// One sample as it goes into the ring. `clamped` is set when the sample was
// out of range or not a number.
int16_t convertSample(float sample, float scale, bool& clamped);
inline int16_t convertSample(float sample, float scale) {
  bool clamped = false;
  return convertSample(sample, scale, clamped);
}
// A run of samples as they go into the ring; returns how many were clamped
// or not numbers.
uint32_t convertSamples(int16_t* out, const float* in, uint32_t count, float scale);

}  // namespace orvo
