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

inline Lanes fastAtanLanes(Lanes x) {
  const PhaseLanes bits = reinterpret_cast<PhaseLanes>(x);
  const DoubleMaskLanes negative = widenMask(reinterpret_cast<MaskLanes>(bits) < 0);
  const DoubleLanes s = selectLanes(negative, DoubleLanes{} - 1.0, DoubleLanes{} + 1.0);
  const DoubleLanes a = widen(absLanes(x));
  const DoubleMaskLanes nearOne = widenMask(reinterpret_cast<MaskLanes>(((bits >> 23) & 0xFFu) == 127u));
  const DoubleLanes a2 = a * a;
  const DoubleLanes a4 = a2 * a2;
  const DoubleLanes high = s * (1.5707963267948966 - a * (a2 + 0.431597974) / (a4 + 0.76443945 * a2 + 0.05831938));
  const DoubleLanes low = s * a * (1.0 + 0.43157974 * a2) / (1.0 + 0.76443945 * a2 + 0.05831938 * a2 * a2);
  return narrow(selectLanes(nearOne, high, low));
}

ORVO_INLINE_END
}  // namespace orvo
