// The output stream: every pass renders exactly the frames the play cursor
// has freed since the last one, in whole groups of 8 frames, and writes them
// into the ring behind the cursor, to be heard one ring length later.
#include "audio/audio_stream.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(__x86_64__)
#include <emmintrin.h>
#define ORVO_STREAM_SSE2 1
#endif

#include "synth/units/numeric.h"

namespace orvo {

namespace {

constexpr uint32_t kRingMask = kOutputRingBytes - 1;
constexpr uint32_t kAlignMask = ~static_cast<uint32_t>(kStreamAlignBytes - 1);
constexpr int32_t kLateBytes = kOutputRingBytes / 4;  // getPosition holds its value beyond this

constexpr WaveFormat kOutputFormat = {
    kWaveFormatPcm,
    2,
    kOutputSampleRate,
    kOutputSampleRate * kOutputFrameBytes,
    kOutputFrameBytes,
    16,
    0,
};

// Bytes from `from` forward to `to` around the ring.
uint32_t ringDistance(uint32_t to, uint32_t from) { return (to - from) & kRingMask; }

int32_t addWrapping(int32_t a, uint32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + b);
}

void convertRegion(AudioStream& stream, int16_t* out, const float* in, uint32_t samples) {
  uint32_t clamped = 0;
  for (uint32_t i = 0; i < samples; ++i) {
    bool c = false;
    out[i] = convertSample(in[i], stream.scale.load(std::memory_order_relaxed), c);
    clamped += c ? 1u : 0u;
  }
  if (clamped != 0) stream.clampedSamples.fetch_add(clamped, std::memory_order_relaxed);
}

// The play cursor, recovering a lost ring as often as it takes. False: the
// device failed otherwise, or the stream is closing.
bool readPlayCursor(AudioStream& stream, RingDevice& device) {
  for (;;) {
    const DeviceResult result = device.playCursor(&stream.playCursor);
    if (result == DeviceResult::Ok) return true;
    if (result != DeviceResult::BufferLost) {
      stream.deviceFailed.store(1, std::memory_order_relaxed);
      return false;
    }
    if (stream.exitFlag.load(std::memory_order_relaxed) != 0) return false;
    device.restore();
  }
}

// One pass, inside the stream lock: read the cursor, lock the freed part,
// render it, convert it into the locked regions, unlock.
void pass(AudioStream& stream, RingDevice& device) {
  uint32_t bytes = 0;
  for (;;) {
    if (!readPlayCursor(stream, device)) return;
    const uint32_t aligned = stream.playCursor & kAlignMask;
    bytes = ringDistance(aligned, stream.writePosition);
    if (bytes == 0) return;
    stream.bytesWritten = addWrapping(stream.bytesWritten, bytes);
    const uint32_t from = stream.writePosition;
    stream.writePosition = aligned;
    const DeviceResult result =
        device.lock(from, bytes, &stream.region1, &stream.bytes1, &stream.region2, &stream.bytes2);
    if (result == DeviceResult::BufferLost) {
      // The skipped part stays unwritten and counts as written.
      stream.region1 = nullptr;
      stream.region2 = nullptr;
      device.restore();
      continue;
    }
    if (result != DeviceResult::Ok) {
      stream.region1 = nullptr;
      stream.region2 = nullptr;
    }
    break;
  }

  // The tune advances even when nothing can be written.
  stream.callback(stream.context, stream.frameBuffer, bytes / kOutputFrameBytes);

  const float* in = stream.frameBuffer;
  if (stream.region1 != nullptr) {
    const uint32_t samples = stream.bytes1 / 2;
    convertRegion(stream, static_cast<int16_t*>(stream.region1), in, samples);
    in += samples;
  }
  if (stream.region2 != nullptr) {
    convertRegion(stream, static_cast<int16_t*>(stream.region2), in, stream.bytes2 / 2);
  }
  device.unlock(stream.region1, stream.bytes1, stream.region2, stream.bytes2);
}

// The output thread. Its ring, lock and event are taken once at the start, so
// that a stream closed around a thread that no longer answers leaves them to it.
void outputThread(void* argument) {
  AudioStream& stream = *static_cast<AudioStream*>(argument);
  RingDevice& device = *stream.device;
  sys::EventHandle* const wakeEvent = stream.wakeEvent;
  sys::LockHandle* const streamLock = stream.streamLock;
  while (stream.exitFlag.load(std::memory_order_acquire) == 0) {
    sys::waitEvent(wakeEvent, kStreamWaitMs);
    stream.region1 = nullptr;
    stream.region2 = nullptr;
    sys::enterLock(streamLock);
    pass(stream, device);
    sys::leaveLock(streamLock);
  }
}

void clearFields(AudioStream& stream) {
  stream.device = nullptr;
  stream.callback = nullptr;
  stream.context = nullptr;
  stream.scale.store(0.0f, std::memory_order_relaxed);
  stream.exitFlag.store(0, std::memory_order_relaxed);
  stream.clampedSamples.store(0, std::memory_order_relaxed);
  stream.deviceFailed.store(0, std::memory_order_relaxed);
  stream.thread = nullptr;
  stream.region1 = nullptr;
  stream.bytes1 = 0;
  stream.region2 = nullptr;
  stream.bytes2 = 0;
  stream.playCursor = 0;
  stream.writePosition = 0;
  stream.wakeEvent = nullptr;
  stream.streamLock = nullptr;
  stream.queryCursor = 0;
  stream.bytesWritten = 0;
  stream.lastPosition = 0;
  stream.format = WaveFormat{};
  std::memset(stream.frameBuffer, 0, sizeof stream.frameBuffer);
}

// Fills the whole ring with silence.
bool clearRing(RingDevice& device) {
  void* region1 = nullptr;
  void* region2 = nullptr;
  uint32_t bytes1 = 0;
  uint32_t bytes2 = 0;
  if (device.lock(0, 0, &region1, &bytes1, &region2, &bytes2) != DeviceResult::Ok) return false;
  if (region1 != nullptr) std::memset(region1, 0, bytes1);
  if (region2 != nullptr) std::memset(region2, 0, bytes2);
  return device.unlock(region1, bytes1, region2, bytes2) == DeviceResult::Ok;
}

int32_t fail(AudioStream& stream) {
  close(stream);
  return 0;
}

}  // namespace

int16_t convertSample(float sample, float scale, bool& clamped) {
  const double x = static_cast<double>(sample) * static_cast<double>(scale);
  if (x != x) {
    clamped = true;
    return 0;
  }
  // Far out of range the rounding itself would overflow.
  int32_t v = x >= 65536.0 ? kOutputClamp + 1 : x <= -65536.0 ? -kOutputClamp - 1 : roundToInt(x);
  clamped = v > kOutputClamp || v < -kOutputClamp;
  if (v > kOutputClamp) v = kOutputClamp;
  if (v < -kOutputClamp) v = -kOutputClamp;
  return static_cast<int16_t>(v);
}

uint32_t convertSamples(int16_t* out, const float* in, uint32_t count, float scale) {
  uint32_t clamped = 0;
  uint32_t i = 0;
#ifdef ORVO_STREAM_SSE2
  // Four at a time, exactly as convertSample: the product in double (exact),
  // not a number to 0, anything beyond 32601 held there before rounding by
  // the current mode, then the clamp.
  const __m128d s = _mm_set1_pd(static_cast<double>(scale));
  const __m128d lo = _mm_set1_pd(-(kOutputClamp + 1.0));
  const __m128d hi = _mm_set1_pd(kOutputClamp + 1.0);
  const __m128d limitLo = _mm_set1_pd(-static_cast<double>(kOutputClamp));
  const __m128d limitHi = _mm_set1_pd(static_cast<double>(kOutputClamp));
  const auto half = [&](__m128 pair, __m128i& v) {
    __m128d x = _mm_mul_pd(_mm_cvtps_pd(pair), s);
    const __m128d nan = _mm_cmpunord_pd(x, x);
    x = _mm_andnot_pd(nan, x);
    const __m128d r = _mm_cvtepi32_pd(_mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(x, lo), hi)));
    const __m128d over = _mm_or_pd(nan, _mm_or_pd(_mm_cmpgt_pd(r, limitHi), _mm_cmplt_pd(r, limitLo)));
    v = _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(r, limitLo), limitHi));
    const int bits = _mm_movemask_pd(over);
    return static_cast<uint32_t>((bits & 1) + (bits >> 1));
  };
  for (; i + 4 <= count; i += 4) {
    const __m128 four = _mm_loadu_ps(in + i);
    __m128i a, b;
    clamped += half(four, a);
    clamped += half(_mm_movehl_ps(four, four), b);
    const __m128i v = _mm_unpacklo_epi64(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(v, v));
  }
#endif
  for (; i < count; ++i) {
    bool c = false;
    out[i] = convertSample(in[i], scale, c);
    clamped += c ? 1u : 0u;
  }
  return clamped;
}

int32_t open(AudioStream& stream, RenderCallback callback, void* context, void* window) {
  return open(stream, platformRingDevice(), callback, context, window);
}

int32_t open(AudioStream& stream, RingDevice& device, RenderCallback callback, void* context,
             void* window) {
  clearFields(stream);
  stream.callback = callback;
  stream.context = context;
  stream.device = &device;

  if (!device.create(window)) return fail(stream);
  stream.format = kOutputFormat;
  if (!clearRing(device)) return fail(stream);

  stream.bytesWritten = kStreamStartPosition;
  stream.lastPosition = kStreamStartPosition;

  // Without an event the thread sleeps its period; without a lock it runs
  // unguarded. Neither stops the sound.
  stream.wakeEvent = sys::createEvent();
  stream.streamLock = sys::createLock();

  if (device.play() != DeviceResult::Ok) return fail(stream);
  stream.scale.store(kStreamFullScale, std::memory_order_relaxed);

  stream.thread = sys::startThread(outputThread, &stream);
  sys::raiseThreadPriority(stream.thread);
  return -1;
}

void close(AudioStream& stream) {
  stream.exitFlag.store(1, std::memory_order_release);
  if (stream.thread != nullptr) {
    if (!sys::joinThread(stream.thread, kStreamCloseWaitMs)) {
      // Still inside a pass: the thread keeps its ring, lock and event, and
      // the stream lets go of them without releasing anything.
      sys::detachThread(stream.thread);
      stream.thread = nullptr;
      stream.wakeEvent = nullptr;
      stream.streamLock = nullptr;
      stream.device = nullptr;
      return;
    }
    stream.thread = nullptr;
  }
  sys::closeEvent(stream.wakeEvent);
  stream.wakeEvent = nullptr;
  sys::deleteLock(stream.streamLock);
  stream.streamLock = nullptr;
  if (stream.device != nullptr) stream.device->release();
  stream.device = nullptr;
}

int32_t getPosition(AudioStream& stream) {
  if (stream.device == nullptr) return stream.lastPosition;
  // The write position and byte count are taken with the cursor, so that
  // they belong to the same pass.
  sys::enterLock(stream.streamLock);
  stream.device->playCursor(&stream.queryCursor);
  const uint32_t writePosition = stream.writePosition;
  const int32_t bytesWritten = stream.bytesWritten;
  sys::leaveLock(stream.streamLock);
  const uint32_t d = ringDistance(stream.queryCursor, writePosition);
  if (d < static_cast<uint32_t>(kLateBytes)) stream.lastPosition = addWrapping(bytesWritten, d);
  return stream.lastPosition;
}

void setVolume(AudioStream& stream, float volume) {
  stream.scale.store(volume * kStreamFullScale, std::memory_order_relaxed);
}

bool deviceFailed(const AudioStream& stream) { return stream.deviceFailed.load(std::memory_order_relaxed) != 0; }

void wake(AudioStream& stream) { sys::setEvent(stream.wakeEvent); }

void lock(AudioStream& stream) { sys::enterLock(stream.streamLock); }

void unlock(AudioStream& stream) { sys::leaveLock(stream.streamLock); }

}  // namespace orvo
