// Lanes: kLanes floats (or phases) handled as one value, as many as one
// native vector of the width being built holds (simd_target.h: 4 in the
// 128-bit baseline, 8 with AVX2, 16 with AVX-512). Every operation acts on
// each lane alone with the same arithmetic as on a single float, so each lane
// computes bit for bit what the scalar code computes: several voices' serial
// recursions run side by side, or consecutive samples at once.
#pragma once

#include <cstdint>
#include <cstring>

#include "synth/units/simd_target.h"

#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace orvo {
ORVO_INLINE_BEGIN

inline constexpr int kLanes = ORVO_SIMD_FLOATS;
static_assert(kLanes == 4 || kLanes == 8 || kLanes == 16);

typedef float Lanes __attribute__((vector_size(4 * kLanes)));
typedef uint32_t PhaseLanes __attribute__((vector_size(4 * kLanes)));
typedef int32_t MaskLanes __attribute__((vector_size(4 * kLanes)));  // comparisons: all ones or zero
typedef double DoubleLanes __attribute__((vector_size(8 * kLanes)));
typedef int64_t DoubleMaskLanes __attribute__((vector_size(8 * kLanes)));

// x in every lane: its bits added to zero in the integer lanes, which the
// compiler takes for one broadcast (a loop of lane stores it builds lane by
// lane, with an instruction each).
inline Lanes splat(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return reinterpret_cast<Lanes>(PhaseLanes{} + bits);
}

inline Lanes loadLanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeLanes(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// The sign bit of each lane of a comparison's mask, lane k at bit k: one
// instruction where the width has one, lane by lane elsewhere.
inline uint32_t laneBits(MaskLanes m) {
#if ORVO_SIMD_FLOATS == 16 && defined(__AVX512F__)
  return _mm512_cmplt_epi32_mask(reinterpret_cast<__m512i>(m), _mm512_setzero_si512());
#elif ORVO_SIMD_FLOATS == 8 && defined(__AVX__)
  return static_cast<uint32_t>(_mm256_movemask_ps(reinterpret_cast<__m256>(m)));
#elif ORVO_SIMD_FLOATS == 4 && defined(__SSE__)
  return static_cast<uint32_t>(_mm_movemask_ps(reinterpret_cast<__m128>(m)));
#else
  uint32_t bits = 0;
  for (int k = 0; k < kLanes; ++k) bits |= (static_cast<uint32_t>(m[k]) >> 31) << k;
  return bits;
#endif
}

inline constexpr uint32_t kAllLaneBits = (1u << kLanes) - 1u;

// For comparison masks (every lane all ones or zero).
inline bool allLanes(MaskLanes m) { return laneBits(m) == kAllLaneBits; }
inline bool anyLanes(MaskLanes m) { return laneBits(m) != 0; }

// 0, 1, 2, ... in the lanes.
inline PhaseLanes laneIndices() {
  PhaseLanes v;
  for (int k = 0; k < kLanes; ++k) v[k] = static_cast<uint32_t>(k);
  return v;
}

// The phases of kLanes consecutive samples from `phase`.
inline PhaseLanes phaseRamp(uint32_t phase, uint32_t increment) { return phase + laneIndices() * increment; }

// Per lane: where the mask is set a, elsewhere b.
inline Lanes selectLanes(MaskLanes m, Lanes a, Lanes b) {
  return reinterpret_cast<Lanes>((reinterpret_cast<MaskLanes>(a) & m) | (reinterpret_cast<MaskLanes>(b) & ~m));
}

inline DoubleLanes selectLanes(DoubleMaskLanes m, DoubleLanes a, DoubleLanes b) {
  return reinterpret_cast<DoubleLanes>((reinterpret_cast<DoubleMaskLanes>(a) & m) |
                                       (reinterpret_cast<DoubleMaskLanes>(b) & ~m));
}

// phaseToFloat in every lane.
inline Lanes phaseLanesToFloat(PhaseLanes p) { return reinterpret_cast<Lanes>((p >> 9) | 0x3F800000u); }

ORVO_INLINE_END
}  // namespace orvo
