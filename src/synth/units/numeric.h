// Numeric helpers shared by every unit: curves, fast approximations, phase
// views, float-to-int conversion, and the sample-rate constants. Each engine
// instance derives its own constants and hands the units what they need at
// their init; nothing here is process-wide state.
//
//   pow2(x) = 2^x        frequencyCurve(x) = 2^(10(x-1))   rateCurve(x) = 2^(11(x-1))
//   power(x, y) = 2^(y log2 x)   phaseToFloat(p) = 1 + (p >> 9) / 2^23
//
// Transcendental functions are computed here in plain double arithmetic
// instead of the platform's libm, so that every build (glibc or the Windows
// C runtime) produces the same bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "synth/units/constants.h"
#include "synth/units/simd_target.h"

namespace orvo {

struct SampleRateConstants {
  int32_t sampleRate;
  float baseIncrement;         // 261.62558 * 2^31 / sampleRate
  float sampleRateFactor;      // 44100 / sampleRate
  float sin150Hz;              // sin(2 pi 150 / sampleRate)
  float cos150Hz;              // cos(2 pi 150 / sampleRate)
  int32_t blockLength;         // nearest(128 sampleRate / 44100 + 0.5)
  float inverseBlockLength;    // 1 / blockLength
  float dcBlockerCoefficient;  // 1 - 126 / sampleRate
};

// The constants of one rate. The rate must be one the engine takes
// (sampleRateSupported in synth_engine.h); others give undefined values.
SampleRateConstants sampleRateConstantsFor(int32_t sampleRate);
// The block length a rate gives: nearest(128 sampleRate / 44100 + 0.5).
int32_t blockLengthFor(int32_t sampleRate);

ORVO_INLINE_BEGIN

inline float bitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline uint32_t floatToBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

ORVO_INLINE_END

// Nearest integer, ties to even; NaN and values outside the signed 32-bit
// range give 0x80000000. The one conversion used everywhere.
int32_t roundToInt(float x);
int32_t roundToInt(double x);

// The same conversion taken as an unsigned phase or increment.
ORVO_INLINE_BEGIN
inline uint32_t roundToPhase(float x) { return static_cast<uint32_t>(roundToInt(x)); }
ORVO_INLINE_END

float pow2(float x);
float frequencyCurve(float x);
float rateCurve(float x);
float power(float x, float y);
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr float kTwoPiF = 6.28318548f;

// std::fmod(x, kTwoPiF), for the arguments the fast path leaves.
float fmodTwoPiSlow(float x);

ORVO_INLINE_BEGIN

// std::fmod(x, kTwoPiF) without the library call. Below 2^30 the quotient
// times 2 pi is exact in double, and so is the difference to |x|: the
// remainder is a multiple of the float step of 2 pi below 4 pi, which a float
// holds exactly. The estimated quotient is off by at most one, mended after.
inline float fmodTwoPi(float x) {
  const float a = x < 0.0f ? -x : x;
  if (a < kTwoPiF) return x;
  if (!(a < 1073741824.0f)) return fmodTwoPiSlow(x);
  constexpr double kY = static_cast<double>(kTwoPiF);
  constexpr double kInvY = 1.0 / kY;
  const double ad = a;
  // An integer within one of the quotient, by the rounding of a sum with 2^52.
  const double q = (ad * kInvY + 4503599627370496.0) - 4503599627370496.0;
  double r = ad - q * kY;
  if (r < 0.0) {
    r += kY;
  } else if (r >= kY) {
    r -= kY;
  }
  const float rf = static_cast<float>(r);
  return x < 0.0f ? -rf : rf;
}

// Sine by a degree-7 odd polynomial after folding onto [-pi/2, pi/2].
inline float fastSin(float x) {
  const float r = fmodTwoPi(x);
  float y;
  if (r > 4.71238899f) {
    y = r - kTwoPiF;
  } else if (r > 1.57079637f) {
    y = static_cast<float>(kPi - static_cast<double>(r));
  } else {
    y = r;
  }
  const double yd = y;
  const double y2 = yd * yd;
  return static_cast<float>(yd * (1.0 + y2 * (-0.16666 + y2 * (0.0083143 + y2 * (-0.00018542)))));
}

inline float fastAtan(float x) {
  const uint32_t bits = floatToBits(x);
  const double s = (bits & 0x80000000u) ? -1.0 : 1.0;
  const double a = std::fabs(static_cast<double>(x));
  const uint32_t exponent = (bits >> 23) & 0xFFu;
  const double a2 = a * a;
  if (exponent == 127u) {
    const double a4 = a2 * a2;
    return static_cast<float>(
        s * (1.5707963267948966 - a * (a2 + 0.431597974) / (a4 + 0.76443945 * a2 + 0.05831938)));
  }
  return static_cast<float>(s * a * (1.0 + 0.43157974 * a2) /
                            (1.0 + 0.76443945 * a2 + 0.05831938 * a2 * a2));
}

// Finite: neither infinite nor NaN (the exponent is not all ones).
inline bool isFinite(float x) { return (floatToBits(x) & 0x7F800000u) != 0x7F800000u; }

inline bool allFinite(const float* p, int n) {
  uint32_t bad = 0;
  for (int i = 0; i < n; ++i) bad |= static_cast<uint32_t>(!isFinite(p[i]));
  return bad == 0;
}

// Whether the last `written` slots before `pos` of a ring of `length`
// slots, wrapping past its start, are finite (all of them at most).
inline bool writtenSlotsFinite(const float* ring, int length, int pos, int written) {
  const int n = written < length ? written : length;
  const int head = n < pos ? n : pos;
  return allFinite(ring + pos - head, head) && allFinite(ring + length - (n - head), n - head);
}

// Sets every non-finite sample to 0 and returns how many there were; finite
// samples keep their bits.
inline int scrubNonFinite(float* p, int n) {
  if (allFinite(p, n)) return 0;  // the usual case, tested a vector at a time
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (!isFinite(p[i])) {
      p[i] = 0.0f;
      ++count;
    }
  }
  return count;
}

inline float phaseToFloat(uint32_t p) { return bitsToFloat((p >> 9) | 0x3F800000u); }

ORVO_INLINE_END

// Platform-independent double-precision functions (errors near 1 ulp of a
// double, so results rounded to float are the correctly rounded ones in all
// but vanishingly rare cases, and identical on every platform).
double detExp2(double x);
double detExp(double x);
double detLog2(double x);
double detSin(double x);
double detCos(double x);
double detAtan(double x);

}  // namespace orvo
