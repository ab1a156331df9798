// Stereo pairs: one frame's left and right sample held as one value. Every
// operation acts on each side alone with the same arithmetic as on a single
// float, so the two sides' recursions run as one, bit for bit what two
// scalar passes compute.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvo {

typedef float StereoPair __attribute__((vector_size(8)));
typedef int32_t StereoMask __attribute__((vector_size(8)));  // comparisons: all ones or zero

inline StereoPair pairOf(float x) { return StereoPair{x, x}; }

inline StereoPair loadPair(const float* p) {
  StereoPair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storePair(float* p, StereoPair v) { std::memcpy(p, &v, sizeof v); }

// Per side: where the mask is set a, elsewhere b.
inline StereoPair selectPair(StereoMask m, StereoPair a, StereoPair b) {
  return m ? a : b;
}

// a < b ? b : a per side.
inline StereoPair maxPair(StereoPair a, StereoPair b) { return selectPair(a < b, b, a); }

inline StereoPair absPair(StereoPair x) {
  return reinterpret_cast<StereoPair>(reinterpret_cast<StereoMask>(x) & 0x7FFFFFFF);
}

// Square root per side, correctly rounded as std::sqrt; x must not be
// negative (the library call that reports that is left out).
inline StereoPair sqrtPair(StereoPair x) {
#if defined(__SSE2__)
  typedef float Wide __attribute__((vector_size(16)));
  const Wide r = __builtin_ia32_sqrtps(Wide{x[0], x[1], 0.0f, 0.0f});
  return StereoPair{r[0], r[1]};
#else
  return StereoPair{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}

}  // namespace orvo
