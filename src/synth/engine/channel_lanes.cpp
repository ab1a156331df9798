// The sum of a channel's voices, the finite test and the strips' DC
// blockers side by side at one vector width (channel_lanes.h).
#include "synth/engine/channel_lanes.h"

#include "synth/engine/channel.h"

#include <array>
#include <cstring>
#include <utility>

#include "synth/units/dc_blocker.h"
#include "synth/units/lanes.h"
#include "synth/units/numeric.h"

namespace orvo {
namespace ORVO_SIMD_TARGET {

int addVoiceOutputsLanes(float* buf, const float* const* outputs, int count, int n) {
  // Four vectors at a time, the sums in registers across the outputs.
  constexpr int kGroup = 4 * kLanes;
  int j = 0;
  for (; j + kGroup <= n; j += kGroup) {
    Lanes a = loadLanes(buf + j), b = loadLanes(buf + j + kLanes), c = loadLanes(buf + j + 2 * kLanes),
          d = loadLanes(buf + j + 3 * kLanes);
    for (int k = 0; k < count; ++k) {
      const float* o = outputs[k] + j;
      a = a + loadLanes(o), b = b + loadLanes(o + kLanes), c = c + loadLanes(o + 2 * kLanes);
      d = d + loadLanes(o + 3 * kLanes);
    }
    storeLanes(buf + j, a), storeLanes(buf + j + kLanes, b), storeLanes(buf + j + 2 * kLanes, c);
    storeLanes(buf + j + 3 * kLanes, d);
  }
  return j;
}

bool allFiniteLanes(const float* p, int n) {
  // A sample is finite where its exponent bits are not all ones.
  MaskLanes bad = {};
  int i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    bad |= (reinterpret_cast<MaskLanes>(loadLanes(p + i)) & 0x7F800000) == 0x7F800000;
  }
  return !anyLanes(bad) && allFinite(p + i, n - i);
}

namespace {

// Frames [i, i + kLanes) of interleaved stereo as their left and right samples.
inline void sidesOf(const float* stereo, Lanes& left, Lanes& right) {
  const Lanes a = loadLanes(stereo), b = loadLanes(stereo + kLanes);
#if ORVO_SIMD_FLOATS == 4
  left = __builtin_shufflevector(a, b, 0, 2, 4, 6);
  right = __builtin_shufflevector(a, b, 1, 3, 5, 7);
#elif ORVO_SIMD_FLOATS == 8
  left = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
  right = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
#else
  left = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  right = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
#endif
}

}  // namespace

int mixStripsLanes(const StripMix* strips, int count, float* mix, float* reverbBus, float* delayBus, int frames) {
  int i = 0;
  for (; i + kLanes <= frames; i += kLanes) {
    Lanes m0 = loadLanes(mix + 2 * i), m1 = loadLanes(mix + 2 * i + kLanes);
    Lanes r = loadLanes(reverbBus + i), d = loadLanes(delayBus + i);
    for (int k = 0; k < count; ++k) {
      const StripMix& s = strips[k];
      const float* in = s.buf + 2 * i;
      const Lanes v = splat(s.volume);
      m0 = m0 + loadLanes(in) * v;
      m1 = m1 + loadLanes(in + kLanes) * v;
      if (s.reverb == 0.0f && s.delay == 0.0f) continue;
      Lanes left, right;
      sidesOf(in, left, right);
      const Lanes sum = left + right;
      if (s.reverb != 0.0f) r = r + sum * splat(s.reverb);
      if (s.delay != 0.0f) d = d + sum * splat(s.delay);
    }
    storeLanes(mix + 2 * i, m0);
    storeLanes(mix + 2 * i + kLanes, m1);
    storeLanes(reverbBus + i, r);
    storeLanes(delayBus + i, d);
  }
  return i;
}

// The builds that run each strip's units one after the other (the Windows
// player, held to its size) run no blockers side by side.
#ifndef ORVO_SEPARATE_CHAINS

namespace {

// Stereo pairs of several strips as one vector: strip k of a vector in lanes
// 2k and 2k + 1.
constexpr int kPairsPerVector = kLanes / 2;
typedef float TwoSides __attribute__((vector_size(8)));
typedef float FourLanes __attribute__((vector_size(16)));
#if ORVO_SIMD_FLOATS >= 8
typedef float EightLanes __attribute__((vector_size(32)));
#endif

inline TwoSides pairAt(const float* p) {
  TwoSides v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The pairs p[0..kPairsPerVector) as one vector, and back.
inline Lanes joinPairs(const TwoSides* p) {
  const FourLanes a = __builtin_shufflevector(p[0], p[1], 0, 1, 2, 3);
#if ORVO_SIMD_FLOATS == 4
  return a;
#else
  const FourLanes b = __builtin_shufflevector(p[2], p[3], 0, 1, 2, 3);
  const EightLanes ab = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
#if ORVO_SIMD_FLOATS == 8
  return ab;
#else
  const FourLanes c = __builtin_shufflevector(p[4], p[5], 0, 1, 2, 3);
  const FourLanes d = __builtin_shufflevector(p[6], p[7], 0, 1, 2, 3);
  const EightLanes cd = __builtin_shufflevector(c, d, 0, 1, 2, 3, 4, 5, 6, 7);
  return __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#endif
#endif
}

template <int... K>
inline void splitPairs(Lanes v, TwoSides* p, std::integer_sequence<int, K...>) {
  ((p[K] = __builtin_shufflevector(v, v, 2 * K, 2 * K + 1)), ...);
}

// The DC blockers of Count strips side by side: the chains of dependent
// operations of all their recursions run as one. A lane without a strip
// runs zeros to zeros and touches no memory; one without a second blocker
// runs one of pole 0 whose output is not taken (a blocker's results are 0 or
// at least 2^-42 in magnitude, so nothing there falls below the normal range).
template <bool Serial, int Count>
void blockersOf(DcBlocker* const* first, DcBlocker* const* second, float* const* buf, int frames) {
  constexpr int kVectors = (Count + kPairsPerVector - 1) / kPairsPerVector;
  Lanes r1[kVectors] = {}, x1[kVectors] = {}, y1[kVectors] = {}, r2[kVectors] = {}, x2[kVectors] = {},
        y2[kVectors] = {};
  MaskLanes both[kVectors] = {};  // lanes whose output is the second blocker's
  const auto load = [](const DcBlocker& dc, Lanes& r, Lanes& x, Lanes& y, int l) {
    r[l] = r[l + 1] = dc.pole;
    x[l] = dc.lastInputLeft, x[l + 1] = dc.lastInputRight;
    y[l] = dc.lastOutputLeft, y[l + 1] = dc.lastOutputRight;
  };
  const auto store = [](DcBlocker& dc, const Lanes& x, const Lanes& y, int l) {
    dc.lastInputLeft = x[l], dc.lastInputRight = x[l + 1];
    dc.lastOutputLeft = y[l], dc.lastOutputRight = y[l + 1];
  };
  for (int k = 0; k < Count; ++k) {
    const int v = k / kPairsPerVector, l = 2 * (k % kPairsPerVector);
    load(*first[k], r1[v], x1[v], y1[v], l);
    if (Serial && second[k] != nullptr) {
      load(*second[k], r2[v], x2[v], y2[v], l);
      both[v][l] = both[v][l + 1] = -1;
    }
  }
  // The buffers in locals: no store into them can change where they point.
  float* bufs[Count];
  for (int k = 0; k < Count; ++k) bufs[k] = buf[k];
  for (int i = 0; i < frames; ++i) {
    for (int v = 0; v < kVectors; ++v) {
      float* const* b = bufs + v * kPairsPerVector;
      const int here = Count - v * kPairsPerVector < kPairsPerVector ? Count - v * kPairsPerVector : kPairsPerVector;
      TwoSides p[kPairsPerVector] = {};
      for (int k = 0; k < here; ++k) p[k] = pairAt(b[k] + 2 * i);
      Lanes y = dcBlockerStep(joinPairs(p), r1[v], x1[v], y1[v]);
      if constexpr (Serial) y = both[v] ? dcBlockerStep(y, r2[v], x2[v], y2[v]) : y;
      splitPairs(y, p, std::make_integer_sequence<int, kPairsPerVector>{});
      for (int k = 0; k < here; ++k) std::memcpy(b[k] + 2 * i, &p[k], sizeof p[k]);
    }
  }
  for (int k = 0; k < Count; ++k) {
    const int v = k / kPairsPerVector, l = 2 * (k % kPairsPerVector);
    store(*first[k], x1[v], y1[v], l);
    if (Serial && second[k] != nullptr) store(*second[k], x2[v], y2[v], l);
  }
}

template <bool Serial, int... K>
constexpr auto blockerRuns(std::integer_sequence<int, K...>) {
  using Fn = void (*)(DcBlocker* const*, DcBlocker* const*, float* const*, int);
  return std::array<Fn, sizeof...(K)>{blockersOf<Serial, K + 1>...};
}

}  // namespace

void blockersSideBySide(bool serial, DcBlocker* const* first, DcBlocker* const* second, float* const* bufs,
                        int count, int frames) {
  static constexpr auto kSerial = blockerRuns<true>(std::make_integer_sequence<int, kStripLanes>{});
  static constexpr auto kSingle = blockerRuns<false>(std::make_integer_sequence<int, kStripLanes>{});
  (serial ? kSerial : kSingle)[count - 1](first, second, bufs, frames);
}

#endif

}  // namespace ORVO_SIMD_TARGET
}  // namespace orvo
