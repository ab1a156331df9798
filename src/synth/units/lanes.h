// Lanes: four floats (or phases) handled as one value. Every operation acts
// on each lane alone with the same arithmetic as on a single float, so each
// lane computes bit for bit what the scalar code computes: four voices'
// serial recursions run side by side, or four consecutive samples at once.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvo {

inline constexpr int kLanes = 4;

typedef float Lanes __attribute__((vector_size(16)));
typedef uint32_t PhaseLanes __attribute__((vector_size(16)));
typedef int32_t MaskLanes __attribute__((vector_size(16)));  // comparisons: all ones or zero
typedef double DoubleLanes __attribute__((vector_size(32)));

inline Lanes splat(float x) { return Lanes{x, x, x, x}; }

inline Lanes loadLanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeLanes(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

inline bool allLanes(MaskLanes m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }

// Per lane: where the mask is set a, elsewhere b.
inline Lanes selectLanes(MaskLanes m, Lanes a, Lanes b) {
  return reinterpret_cast<Lanes>((reinterpret_cast<MaskLanes>(a) & m) | (reinterpret_cast<MaskLanes>(b) & ~m));
}

// phaseToFloat in every lane.
inline Lanes phaseLanesToFloat(PhaseLanes p) { return reinterpret_cast<Lanes>((p >> 9) | 0x3F800000u); }

}  // namespace orvo
