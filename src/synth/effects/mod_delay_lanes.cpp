// The modulated delay's sweep at one vector width (mod_delay_lanes.h): the
// taps of kLanes consecutive samples read as one value where they lie in
// consecutive slots, else gathered lane by lane.
#include "synth/effects/mod_delay_lanes.h"

#include <cstdint>
#include <utility>

#include "synth/units/constants.h"
#include "synth/units/lanes.h"

namespace orvo {
namespace ORVO_SIMD_TARGET {

namespace {

// triangle(p) * depth per lane as a 64-bit product. From 32-bit products
// (depth < 2^10): the low word is the wrapped product, the high word
// floor((top 2^16 + bottom) / 2^32) for top = (tri >> 16) depth and
// bottom = (tri & 0xFFFF) depth, both below 2^26.
inline void sweepProducts(PhaseLanes p, uint32_t depth, PhaseLanes& high, PhaseLanes& low) {
  const PhaseLanes twice = p << 1;
  const PhaseLanes tri = twice ^ reinterpret_cast<PhaseLanes>(reinterpret_cast<MaskLanes>(p) >> 31);
#if ORVO_SIMD_FLOATS == 4 && defined(__SSE2__) && !defined(__SSE4_1__)
  // Without a 32-bit lane multiply: the 64-bit products of lanes 0, 2 and
  // 1, 3, their words sorted.
  const __m128i d = _mm_set1_epi32(static_cast<int>(depth));
  const __m128i t = reinterpret_cast<__m128i>(tri);
  const PhaseLanes even = reinterpret_cast<PhaseLanes>(_mm_mul_epu32(t, d));
  const PhaseLanes odd = reinterpret_cast<PhaseLanes>(_mm_mul_epu32(_mm_srli_epi64(t, 32), d));
  low = __builtin_shufflevector(even, odd, 0, 4, 2, 6);
  high = __builtin_shufflevector(even, odd, 1, 5, 3, 7);
#else
  low = tri * depth;
  high = (((tri >> 16) * depth) + (((tri & 0xFFFFu) * depth) >> 16)) >> 16;
#endif
}

// One side's taps for the group: each lane's slot, and whether they follow
// one another without wrapping. False where a lag reaches one of the slots
// the group writes (1 to kLanes), where lane j would read what an earlier
// lane of the group writes.
struct Taps {
  MaskLanes slots;
  bool run;
};

inline bool groupTaps(PhaseLanes high, int32_t delay, int32_t pos, int32_t mask, Taps& t) {
  const MaskLanes lanes = reinterpret_cast<MaskLanes>(laneIndices());
  const MaskLanes lags = delay + reinterpret_cast<MaskLanes>(high);
  if (anyLanes(lags <= kLanes)) return false;
  t.slots = ((pos + lanes) - lags) & mask;
  t.run = allLanes(t.slots == t.slots[0] + lanes) && t.slots[0] + kLanes <= mask;
  return true;
}

inline Lanes gather(const float* ring, MaskLanes slots) {
#if ORVO_SIMD_FLOATS == 16 && defined(__AVX512F__)
  return reinterpret_cast<Lanes>(
      _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xFFFF, reinterpret_cast<__m512i>(slots), ring, 4));
#elif ORVO_SIMD_FLOATS == 8 && defined(__AVX2__)
  return reinterpret_cast<Lanes>(_mm256_i32gather_ps(ring, reinterpret_cast<__m256i>(slots), 4));
#else
  Lanes v;
  for (int k = 0; k < kLanes; ++k) v[k] = ring[slots[k]];
  return v;
#endif
}

// ModDelaySweep::tap in every lane.
inline Lanes groupTap(const float* ring, int32_t mask, const Taps& t, PhaseLanes low) {
  Lanes a, b;
  if (t.run) {
    a = loadLanes(ring + t.slots[0]);
    b = loadLanes(ring + t.slots[0] + 1);
  } else {
    a = gather(ring, t.slots);
    b = gather(ring, (t.slots + 1) & mask);
  }
  const Lanes w = 2.0f - phaseLanesToFloat(low);
  return a + w * (b - a);
}

// Interleaved frames to one side's lanes and back.
template <size_t... I>
inline Lanes evenOf(Lanes a, Lanes b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, (2 * I)...);
}
template <size_t... I>
inline Lanes oddOf(Lanes a, Lanes b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, (2 * I + 1)...);
}
// Frames [Half kLanes / 2, (Half + 1) kLanes / 2) of the sides l and r.
template <size_t Half, size_t... I>
inline Lanes framesOf(Lanes l, Lanes r, std::index_sequence<I...>) {
  return __builtin_shufflevector(l, r, (Half * kLanes / 2 + I / 2 + (I % 2) * kLanes)...);
}
using LaneSeq = std::make_index_sequence<kLanes>;

// The groups, while they can run: Io reads a group's inputs and takes its
// outputs, as the baseline's sweep has it.
template <class Io>
int sweepGroups(ModDelaySweep& s, int frames, Io& io) {
  const PhaseLanes steps = laneIndices() * s.rate;
  const uint32_t depth = static_cast<uint32_t>(s.depth);
  int i = 0;
  for (; i + kLanes <= frames; i += kLanes) {
    if (s.pos + kLanes - 1 > s.mask) break;
    const PhaseLanes phases = s.phase + steps;
    PhaseLanes highL, lowL, highR, lowR;
    sweepProducts(phases, depth, highL, lowL);
    sweepProducts(phases + s.offset, depth, highR, lowR);
    Taps tapsL, tapsR;
    // The right side reads one slot farther for the same setting.
    if (!groupTaps(highR, s.delayR + 1, s.pos, s.mask, tapsR) || !groupTaps(highL, s.delayL, s.pos, s.mask, tapsL)) {
      break;
    }
    Lanes inL, inR;
    io.in(i, inL, inR);
    const Lanes dR = groupTap(s.ringR, s.mask, tapsR, lowR);
    storeLanes(s.ringR + s.pos, inR + s.feedback * dR);
    const Lanes dL = groupTap(s.ringL, s.mask, tapsL, lowL);
    storeLanes(s.ringL + s.pos, inL + s.feedback * dL);
    io.out(i, inL, inR, dL, dR);
    s.phase += kLanes * s.rate;
    s.pos = (s.pos + kLanes) & s.mask;
  }
  return i;
}

struct InPlace {
  float* stereo;
  float dry, wet;
  void in(int i, Lanes& l, Lanes& r) const {
    const Lanes a = loadLanes(stereo + 2 * i), b = loadLanes(stereo + 2 * i + kLanes);
    l = evenOf(a, b, LaneSeq{}) + denormalOffset;
    r = oddOf(a, b, LaneSeq{}) + denormalOffset;
  }
  void out(int i, Lanes l, Lanes r, Lanes dl, Lanes dr) const {
    const Lanes ol = dry * l + wet * dl;
    const Lanes orr = dry * r + wet * dr;
    storeLanes(stereo + 2 * i, framesOf<0>(ol, orr, LaneSeq{}));
    storeLanes(stereo + 2 * i + kLanes, framesOf<1>(ol, orr, LaneSeq{}));
  }
};

struct FromBus {
  const float* bus;
  float* mix;
  float wet;
  void in(int i, Lanes& l, Lanes& r) const { l = r = loadLanes(bus + i) + denormalOffset; }
  void out(int i, Lanes, Lanes, Lanes dl, Lanes dr) const {
    const Lanes a = wet * dl, b = wet * dr;
    storeLanes(mix + 2 * i, loadLanes(mix + 2 * i) + framesOf<0>(a, b, LaneSeq{}));
    storeLanes(mix + 2 * i + kLanes, loadLanes(mix + 2 * i + kLanes) + framesOf<1>(a, b, LaneSeq{}));
  }
};

}  // namespace

int chorusLanes(ModDelaySweep& sweep, float* stereo, int frames) {
  InPlace io{stereo, sweep.dry, sweep.wet};
  return sweepGroups(sweep, frames, io);
}

int delayLanes(ModDelaySweep& sweep, const float* bus, float* mix, int frames) {
  FromBus io{bus, mix, sweep.wet};
  return sweepGroups(sweep, frames, io);
}

int lanesWide() { return kLanes; }

}  // namespace ORVO_SIMD_TARGET
}  // namespace orvo
