// Numeric helpers shared by every unit: curves, fast approximations, phase
// views, float-to-int conversion, and the sample-rate constants.
//
//   pow2(x) = 2^x        frequencyCurve(x) = 2^(10(x-1))   rateCurve(x) = 2^(11(x-1))
//   power(x, y) = 2^(y log2 x)   phaseToFloat(p) = 1 + (p >> 9) / 2^23
//
// Transcendental functions are computed here in plain double arithmetic
// instead of the platform's libm, so that every build (glibc or the Windows
// C runtime) produces the same bits.
#pragma once

#include <cstdint>
#include <cstring>

#include "synth/units/constants.h"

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

// Process-wide: written by initSampleRateConstants, read by every unit.
extern SampleRateConstants sampleRateConstants;

void initSampleRateConstants(int32_t sampleRate);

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

// Nearest integer, ties to even; NaN and values outside the signed 32-bit
// range give 0x80000000. The one conversion used everywhere.
int32_t roundToInt(float x);
int32_t roundToInt(double x);

// The same conversion taken as an unsigned phase or increment.
inline uint32_t roundToPhase(float x) { return static_cast<uint32_t>(roundToInt(x)); }

float pow2(float x);
float frequencyCurve(float x);
float rateCurve(float x);
float power(float x, float y);
float fastSin(float x);
float fastAtan(float x);

inline float phaseToFloat(uint32_t p) { return bitsToFloat((p >> 9) | 0x3F800000u); }

// Platform-independent double-precision functions (errors near 1 ulp of a
// double, so results rounded to float are the correctly rounded ones in all
// but vanishingly rare cases, and identical on every platform).
double detExp2(double x);
double detExp(double x);
double detLog2(double x);
double detSin(double x);
double detCos(double x);
double detAtan(double x);

inline constexpr double kPi = 3.14159265358979323846;

}  // namespace orvo
