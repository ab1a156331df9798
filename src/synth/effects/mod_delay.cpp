#include "synth/effects/mod_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

#if defined(ORVO_SIMD_WIDE)
#include "synth/effects/mod_delay_lanes.h"
#include "synth/units/simd.h"
#endif

namespace orvo {

void init(ModDelay& d, float* left, float* right, int32_t mask, const SampleRateConstants& rates) {
  d.bufferLeft = left;
  d.bufferRight = right;
  d.mask = mask;
  d.delayLeft = 0;
  d.delayRight = 0;
  d.lfoRate = 0;
  d.lfoPhaseOffset = 0;
  d.modDepth = 0;
  d.feedback = 0.0f;
  d.dryGain = 0.0f;
  d.wetGain = 0.0f;
  d.rateFactor = rates.sampleRateFactor;
  reset(d);
}

void reset(ModDelay& d) {
  std::fill(d.bufferLeft, d.bufferLeft + d.mask + 1, 0.0f);
  std::fill(d.bufferRight, d.bufferRight + d.mask + 1, 0.0f);
  d.writePos = 0;
  d.lfoPhase = 0;
}

bool stateFinite(const ModDelay& d) {
  return allFinite(d.bufferLeft, d.mask + 1) && allFinite(d.bufferRight, d.mask + 1);
}

void set(ModDelay& d, const float* params) {
  d.wetGain = (params[0] - paramCentre) / paramCentre;
  d.dryGain = 1.0f - std::abs(d.wetGain);
  d.feedback = (params[1] - paramCentre) / paramCentre;
  // The base delays span the ring less the room the sweep needs.
  const float span = static_cast<float>(d.mask - kModDelayFreeSpan) / 128.0f;
  d.delayLeft = roundToInt(params[2] * span);
  d.delayRight = roundToInt(params[3] * span);
  d.lfoRate = roundToPhase(1973915.5f * frequencyCurve(params[4] / 128.0f) * d.rateFactor);
  d.modDepth = roundToInt(params[5] / 128.0f * static_cast<float>(kModDelayMaxDepth));
  d.lfoPhaseOffset = 2u * roundToPhase((params[6] - paramCentre) / 128.0f * 2147483648.0f);
}

namespace {

// Four samples as one value; each operation acts on every lane alone with the
// arithmetic of one sample.
typedef float Quad __attribute__((vector_size(16)));
typedef uint32_t QuadBits __attribute__((vector_size(16)));
typedef int32_t QuadInts __attribute__((vector_size(16)));
#if !defined(__SSE2__)
typedef uint64_t TwoWords __attribute__((vector_size(16)));
#endif

constexpr int kQuad = 4;

inline Quad loadQuad(const float* p) {
  Quad v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeQuad(float* p, Quad v) { std::memcpy(p, &v, sizeof v); }

// Lanes of a comparison (all ones or zero) set, one bit each.
inline int laneBits(QuadInts m) {
#if defined(__SSE2__)
  return _mm_movemask_ps(reinterpret_cast<__m128>(m));
#else
  return (m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8);
#endif
}

// triangle(p) * depth for four phases as 64-bit products: their high words
// (whole samples) and low words (the weight).
inline void sweepProducts(QuadBits p, uint32_t depth, QuadBits& high, QuadBits& low) {
  const QuadBits twice = p << 1;
  const QuadBits tri = twice ^ reinterpret_cast<QuadBits>(reinterpret_cast<QuadInts>(p) >> 31);
#if defined(__SSE2__)
  const __m128i d = _mm_set1_epi32(static_cast<int>(depth));
  const __m128i t = reinterpret_cast<__m128i>(tri);
  const QuadBits e = reinterpret_cast<QuadBits>(_mm_mul_epu32(t, d));                     // lanes 0, 2
  const QuadBits o = reinterpret_cast<QuadBits>(_mm_mul_epu32(_mm_srli_epi64(t, 32), d));  // lanes 1, 3
#else
  const TwoWords d = {depth, depth};
  const QuadBits e = reinterpret_cast<QuadBits>((reinterpret_cast<TwoWords>(tri) & 0xFFFFFFFFu) * d);
  const QuadBits o = reinterpret_cast<QuadBits>((reinterpret_cast<TwoWords>(tri) >> 32) * d);
#endif
  low = __builtin_shufflevector(e, o, 0, 4, 2, 6);
  high = __builtin_shufflevector(e, o, 1, 5, 3, 7);
}

// Where four consecutive samples read one side's ring: each lane's tap
// starts lag = delay + high slots behind that sample's write slot.
struct QuadTaps {
  QuadInts slots;
  bool run;  // the four slots follow one another and do not wrap
};

// Whether the four samples may read the ring as one value: every lag lies
// beyond the four slots they write (1 to 4 would reach a slot an earlier one
// of them writes). Then lane j reads what sample j reads one at a time.
inline bool quadTaps(QuadBits high, int32_t delay, int32_t pos, int32_t mask, QuadTaps& t) {
  constexpr QuadInts kLanes = {0, 1, 2, 3};
  const QuadInts lags = delay + reinterpret_cast<QuadInts>(high);
  if (laneBits(lags <= kQuad) != 0) return false;
  t.slots = ((pos + kLanes) - lags) & mask;
  t.run = laneBits(t.slots == t.slots[0] + kLanes) == 0xF && t.slots[0] + kQuad <= mask;
  return true;
}

// The tap of ModDelaySweep::tap for four samples.
inline Quad quadTap(const float* ring, int32_t mask, const QuadTaps& t, QuadBits low) {
  Quad a, b;
  if (t.run) {
    a = loadQuad(ring + t.slots[0]);
    b = loadQuad(ring + t.slots[0] + 1);
  } else {
    const QuadInts next = (t.slots + 1) & mask;
    a = Quad{ring[t.slots[0]], ring[t.slots[1]], ring[t.slots[2]], ring[t.slots[3]]};
    b = Quad{ring[next[0]], ring[next[1]], ring[next[2]], ring[next[3]]};
  }
  const Quad w = 2.0f - reinterpret_cast<Quad>((low >> 9) | 0x3F800000u);
  return a + w * (b - a);
}

// The sweep over samples [from, frames), four at a time where quadTaps allows,
// else one at a time. Io reads four samples' inputs (in(i, left, right)),
// takes their outputs (out(i, left, right, delayedLeft, delayedRight)), and
// runs sample i alone (one(i, sweep)).
template <class Io>
void sweepFrames(ModDelaySweep& s, int from, int frames, Io& io) {
  const QuadBits steps = {0u, s.rate, 2u * s.rate, 3u * s.rate};
  const uint32_t depth = static_cast<uint32_t>(s.depth);
  int i = from;
  for (; i + kQuad <= frames; i += kQuad) {
    if (s.pos + kQuad - 1 <= s.mask) {
      const QuadBits phases = s.phase + steps;
      QuadBits highL, lowL, highR, lowR;
      sweepProducts(phases, depth, highL, lowL);
      sweepProducts(phases + s.offset, depth, highR, lowR);
      QuadTaps tapsL, tapsR;
      // The right side reads one slot farther for the same setting.
      if (quadTaps(highR, s.delayR + 1, s.pos, s.mask, tapsR) && quadTaps(highL, s.delayL, s.pos, s.mask, tapsL)) {
        Quad inL, inR;
        io.in(i, inL, inR);
        const Quad dR = quadTap(s.ringR, s.mask, tapsR, lowR);
        storeQuad(s.ringR + s.pos, inR + s.feedback * dR);
        const Quad dL = quadTap(s.ringL, s.mask, tapsL, lowL);
        storeQuad(s.ringL + s.pos, inL + s.feedback * dL);
        io.out(i, inL, inR, dL, dR);
        s.phase += kQuad * s.rate;
        s.pos = (s.pos + kQuad) & s.mask;
        continue;
      }
    }
    for (int j = 0; j < kQuad; ++j) io.one(i + j, s);
  }
  for (; i < frames; ++i) io.one(i, s);
}

// The chorus in place on interleaved frames.
struct InPlace {
  float* stereo;
  float dry, wet;
  void in(int i, Quad& l, Quad& r) const {
    const Quad a = loadQuad(stereo + 2 * i), b = loadQuad(stereo + 2 * i + 4);
    l = __builtin_shufflevector(a, b, 0, 2, 4, 6) + denormalOffset;
    r = __builtin_shufflevector(a, b, 1, 3, 5, 7) + denormalOffset;
  }
  void out(int i, Quad l, Quad r, Quad dl, Quad dr) const {
    const Quad ol = dry * l + wet * dl;
    const Quad orr = dry * r + wet * dr;
    storeQuad(stereo + 2 * i, __builtin_shufflevector(ol, orr, 0, 4, 1, 5));
    storeQuad(stereo + 2 * i + 4, __builtin_shufflevector(ol, orr, 2, 6, 3, 7));
  }
  void one(int i, ModDelaySweep& s) const { s.chorus(stereo + 2 * i); }
};

// The delay from a mono bus, added to the mix.
struct FromBus {
  const float* bus;
  float* mix;
  float wet;
  void in(int i, Quad& l, Quad& r) const { l = r = loadQuad(bus + i) + denormalOffset; }
  void out(int i, Quad, Quad, Quad dl, Quad dr) const {
    const Quad a = wet * dl, b = wet * dr;
    storeQuad(mix + 2 * i, loadQuad(mix + 2 * i) + __builtin_shufflevector(a, b, 0, 4, 1, 5));
    storeQuad(mix + 2 * i + 4, loadQuad(mix + 2 * i + 4) + __builtin_shufflevector(a, b, 2, 6, 3, 7));
  }
  void one(int i, ModDelaySweep& s) const {
    const float x = bus[i] + denormalOffset;
    float dL, dR;
    s.step(x, x, dL, dR);
    mix[2 * i] += wet * dL;
    mix[2 * i + 1] += wet * dR;
  }
};

#if defined(ORVO_SIMD_WIDE)
// At a wide width: its groups while they can run, then one group's worth of
// samples here, and so on.
template <class Io, class Groups>
void sweepWide(ModDelaySweep& s, int frames, Io& io, int width, Groups groups) {
  for (int i = 0; i < frames;) {
    i += groups(i);
    const int end = std::min(frames, i + width);
    sweepFrames(s, i, end, io);
    i = end;
  }
}
#endif

}  // namespace

void renderInPlace(ModDelay& d, float* stereo, int frames) {
  if (floatToBits(d.wetGain) == 0) return;
  ModDelaySweep s(d);
  InPlace io{stereo, d.dryGain, d.wetGain};
#if defined(ORVO_SIMD_WIDE)
  switch (simdWidth()) {
    case SimdWidth::Avx512:
      sweepWide(s, frames, io, avx512::lanesWide(),
                [&](int i) { return avx512::chorusLanes(s, stereo + 2 * i, frames - i); });
      break;
    case SimdWidth::Avx2:
      sweepWide(s, frames, io, avx2::lanesWide(), [&](int i) { return avx2::chorusLanes(s, stereo + 2 * i, frames - i); });
      break;
    default:
      sweepFrames(s, 0, frames, io);
      break;
  }
#else
  sweepFrames(s, 0, frames, io);
#endif
  s.store(d);
}

void renderFromBus(ModDelay& d, const float* bus, float* mix, int frames) {
  if (floatToBits(d.wetGain) == 0) return;
  ModDelaySweep s(d);
  FromBus io{bus, mix, d.wetGain};
#if defined(ORVO_SIMD_WIDE)
  switch (simdWidth()) {
    case SimdWidth::Avx512:
      sweepWide(s, frames, io, avx512::lanesWide(),
                [&](int i) { return avx512::delayLanes(s, bus + i, mix + 2 * i, frames - i); });
      break;
    case SimdWidth::Avx2:
      sweepWide(s, frames, io, avx2::lanesWide(),
                [&](int i) { return avx2::delayLanes(s, bus + i, mix + 2 * i, frames - i); });
      break;
    default:
      sweepFrames(s, 0, frames, io);
      break;
  }
#else
  sweepFrames(s, 0, frames, io);
#endif
  s.store(d);
}

}  // namespace orvo
