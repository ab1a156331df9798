// fastSin and fastAtan (numeric.h) in every lane: the same operations in the
// same order, in float and in double as the scalar functions define them,
// with both sides of a branch computed and one selected. The results are the
// scalar functions' bits.
#pragma once

#include <cstdint>

#include "synth/units/lanes.h"
#include "synth/units/numeric.h"
#include "synth/units/simd_target.h"

namespace orvo {
ORVO_INLINE_BEGIN

inline DoubleLanes widen(Lanes x) { return __builtin_convertvector(x, DoubleLanes); }
inline Lanes narrow(DoubleLanes x) { return __builtin_convertvector(x, Lanes); }
inline DoubleMaskLanes widenMask(MaskLanes m) { return __builtin_convertvector(m, DoubleMaskLanes); }

inline Lanes absLanes(Lanes x) {
  return reinterpret_cast<Lanes>(reinterpret_cast<PhaseLanes>(x) & 0x7FFFFFFFu);
}

// The polynomial of fastSin on the folded argument.
inline Lanes sinePolynomialLanes(Lanes y) {
  const DoubleLanes yd = widen(y);
  const DoubleLanes y2 = yd * yd;
  return narrow(yd * (1.0 + y2 * (-0.16666 + y2 * (0.0083143 + y2 * (-0.00018542)))));
}

inline Lanes fastSinLanes(Lanes x) {
  const Lanes a = absLanes(x);
  // Arguments past 2^30 (and NaN) take the library's remainder, lane by lane.
  if (!allLanes(a < 1073741824.0f)) {
    Lanes out;
    for (int k = 0; k < kLanes; ++k) out[k] = fastSin(x[k]);
    return out;
  }
  constexpr double kY = static_cast<double>(kTwoPiF);
  constexpr double kInvY = 1.0 / kY;
  const DoubleLanes ad = widen(a);
  const DoubleLanes q = (ad * kInvY + 4503599627370496.0) - 4503599627370496.0;
  DoubleLanes r = ad - q * kY;
  const DoubleMaskLanes below = r < 0.0;
  r = selectLanes(below, r + kY, selectLanes(r >= kY, r - kY, r));
  Lanes rf = narrow(r);
  rf = selectLanes(x < 0.0f, -rf, rf);
  rf = selectLanes(a < kTwoPiF, x, rf);
  const Lanes fold = narrow(kPi - widen(rf));
  const Lanes y = selectLanes(rf > 4.71238899f, rf - kTwoPiF, selectLanes(rf > 1.57079637f, fold, rf));
  return sinePolynomialLanes(y);
}

// The integer and double vectors beside a float vector of Bytes.
template <int Bytes>
struct FloatVectorOf;
#define ORVO_FLOAT_VECTOR_OF(B)                                   \
  template <>                                                     \
  struct FloatVectorOf<B> {                                       \
    typedef uint32_t Bits __attribute__((vector_size(B)));        \
    typedef int32_t Mask __attribute__((vector_size(B)));         \
    typedef double Double __attribute__((vector_size(2 * B)));    \
    typedef int64_t DoubleMask __attribute__((vector_size(2 * B))); \
  };
ORVO_FLOAT_VECTOR_OF(16)
ORVO_FLOAT_VECTOR_OF(32)
ORVO_FLOAT_VECTOR_OF(64)
#undef ORVO_FLOAT_VECTOR_OF

// fastAtan in every lane of F, a vector of floats of any width (the lanes'
// own, or half of them where fewer lanes need it).
template <class F>
inline F fastAtanOf(F x) {
  using Bits = typename FloatVectorOf<sizeof(F)>::Bits;
  using Mask = typename FloatVectorOf<sizeof(F)>::Mask;
  using D = typename FloatVectorOf<sizeof(F)>::Double;
  using DMask = typename FloatVectorOf<sizeof(F)>::DoubleMask;
  const auto pick = [](DMask m, D a, D b) {
    return reinterpret_cast<D>((reinterpret_cast<DMask>(a) & m) | (reinterpret_cast<DMask>(b) & ~m));
  };
  const Bits bits = reinterpret_cast<Bits>(x);
  const Mask sign = reinterpret_cast<Mask>(bits) < 0;
  const DMask negative = __builtin_convertvector(sign, DMask);
  const D s = pick(negative, D{} - 1.0, D{} + 1.0);
  const D a = __builtin_convertvector(reinterpret_cast<F>(bits & 0x7FFFFFFFu), D);
  const Mask one = reinterpret_cast<Mask>(((bits >> 23) & 0xFFu) == 127u);
  const DMask nearOne = __builtin_convertvector(one, DMask);
  const D a2 = a * a;
  const D a4 = a2 * a2;
  const D high = s * (1.5707963267948966 - a * (a2 + 0.431597974) / (a4 + 0.76443945 * a2 + 0.05831938));
  const D low = s * a * (1.0 + 0.43157974 * a2) / (1.0 + 0.76443945 * a2 + 0.05831938 * a2 * a2);
  return __builtin_convertvector(pick(nearOne, high, low), F);
}

inline Lanes fastAtanLanes(Lanes x) { return fastAtanOf(x); }

ORVO_INLINE_END
}  // namespace orvo
