#include "synth/units/numeric.h"

#include <atomic>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || defined(__x86_64__)
#include <emmintrin.h>
#define ORVO_HAVE_SSE2 1
#endif

namespace orvo {

int32_t roundToInt(float x) {
#ifdef ORVO_HAVE_SSE2
  // cvtss2si rounds by the current mode (nearest inside the engine) and
  // yields 0x80000000 for NaN and out-of-range values.
  return _mm_cvtss_si32(_mm_set_ss(x));
#else
  if (!(x >= -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(std::nearbyint(x));
#endif
}

int32_t roundToInt(double x) {
#ifdef ORVO_HAVE_SSE2
  return _mm_cvtsd_si32(_mm_set_sd(x));
#else
  if (!(x >= -2147483648.5 && x < 2147483647.5)) return INT32_MIN;
  return static_cast<int32_t>(std::nearbyint(x));
#endif
}

int32_t blockLengthFor(int32_t sampleRate) {
  return roundToInt(static_cast<float>(sampleRate) * 128.0f / 44100.0f + 0.5f);
}

SampleRateConstants sampleRateConstantsFor(int32_t sampleRate) {
  SampleRateConstants k{};
  k.sampleRate = sampleRate;
  const float inv = 1.0f / static_cast<float>(sampleRate);
  k.baseIncrement = 261.62558f * 2147483648.0f * inv;
  k.sampleRateFactor = 44100.0f * inv;
  const float w = inv * 6.28318548f * 150.0f;
  k.cos150Hz = static_cast<float>(detCos(w));
  k.sin150Hz = static_cast<float>(detSin(w));
  k.dcBlockerCoefficient = 1.0f - 126.0f * inv;
  k.blockLength = blockLengthFor(sampleRate);
  k.inverseBlockLength = 1.0f / static_cast<float>(k.blockLength);
  return k;
}

// ---- double-precision kernels -------------------------------------------

namespace {

constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kLn2 = 0.69314718055994530942;

// e^r for |r| <= 0.35: Taylor series to degree 14 (truncation < 1e-19).
double expKernel(double r) {
  double sum = 1.0;
  double term = 1.0;
  for (int n = 1; n <= 14; ++n) {
    term *= r / n;
    sum += term;
  }
  return sum;
}

// v * 2^n. Inside the normal exponent range a product with the exact power
// of two rounds exactly as ldexp does, at a fraction of its cost.
double scaleByPow2(double v, int n) {
  if (n >= -1022 && n <= 1023) {
    const uint64_t bits = static_cast<uint64_t>(n + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return v * scale;
  }
  return std::ldexp(v, n);
}

}  // namespace

double detExp(double x) {
  if (std::isnan(x)) return x;
  if (x > 709.8) return HUGE_VAL;
  if (x < -745.2) return 0.0;
  const double n = std::nearbyint(x * kInvLn2);
  const double r = (x - n * kLn2Hi) - n * kLn2Lo;
  return scaleByPow2(expKernel(r), static_cast<int>(n));
}

double detExp2(double x) {
  if (std::isnan(x)) return x;
  if (x >= 1024.0) return HUGE_VAL;
  if (x < -1080.0) return 0.0;
  const double n = std::nearbyint(x);
  const double f = x - n;  // exact, |f| <= 0.5
  return scaleByPow2(expKernel(f * kLn2), static_cast<int>(n));
}

double detLog2(double x) {
  if (!(x > 0.0)) return x == 0.0 ? -HUGE_VAL : NAN;
  if (std::isinf(x)) return x;
  int e = 0;
  double m = std::frexp(x, &e);  // m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    e -= 1;
  }
  // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.1716.
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double sum = 0.0;
  for (int k = 23; k >= 1; k -= 2) sum = sum * s2 + 1.0 / k;
  const double lnM = 2.0 * s * sum;
  return static_cast<double>(e) + lnM / kLn2;
}

namespace {

// sin and cos on |r| <= pi/4.
double sinKernel(double r) {
  const double r2 = r * r;
  double term = 1.0;
  // Horner form of r (1 - r^2/3! + r^4/5! - ...), degree 19.
  for (int n = 19; n >= 3; n -= 2) term = 1.0 - term * r2 / (static_cast<double>(n) * (n - 1));
  return r * term;
}

double cosKernel(double r) {
  const double r2 = r * r;
  double term = 1.0;
  for (int n = 20; n >= 2; n -= 2) term = 1.0 - term * r2 / (static_cast<double>(n) * (n - 1));
  return term;
}

// x = k pi/2 + r with a three-part pi/2 (exact enough for |x| < 1e5).
void reduceHalfPi(double x, double& r, int& quadrant) {
  constexpr double kTwoOverPi = 6.36619772367581382433e-01;
  constexpr double kPio2_1 = 1.57079632673412561417e+00;
  constexpr double kPio2_2 = 6.07710050630396597660e-11;
  constexpr double kPio2_3 = 2.02226624871116645580e-21;
  const double k = std::nearbyint(x * kTwoOverPi);
  r = ((x - k * kPio2_1) - k * kPio2_2) - k * kPio2_3;
  quadrant = static_cast<int>(static_cast<long long>(k) & 3);
}

}  // namespace

double detSin(double x) {
  if (!std::isfinite(x)) return NAN;
  double r;
  int q;
  reduceHalfPi(x, r, q);
  switch (q) {
    case 0: return sinKernel(r);
    case 1: return cosKernel(r);
    case 2: return -sinKernel(r);
    default: return -cosKernel(r);
  }
}

double detCos(double x) {
  if (!std::isfinite(x)) return NAN;
  double r;
  int q;
  reduceHalfPi(x, r, q);
  switch (q) {
    case 0: return cosKernel(r);
    case 1: return -sinKernel(r);
    case 2: return -cosKernel(r);
    default: return sinKernel(r);
  }
}

double detAtan(double x) {
  if (std::isnan(x)) return x;
  const bool negative = x < 0.0;
  double a = negative ? -x : x;
  bool inverted = false;
  if (a > 1.0) {
    if (std::isinf(a)) return negative ? -kPi / 2 : kPi / 2;
    a = 1.0 / a;
    inverted = true;
  }
  // Two argument halvings: atan(a) = 2 atan(a / (1 + sqrt(1 + a^2))).
  a = a / (1.0 + std::sqrt(1.0 + a * a));
  a = a / (1.0 + std::sqrt(1.0 + a * a));
  const double a2 = a * a;
  double sum = 0.0;
  for (int k = 27; k >= 1; k -= 2) sum = sum * (-a2) + 1.0 / k;
  double result = 4.0 * a * sum;
  if (inverted) result = kPi / 2 - result;
  return negative ? -result : result;
}

// ---- single-precision helpers ---------------------------------------------

namespace {

float computePow2(float x) {
  // 2^x = 2^r scaled by 2^n with n the integer part toward zero.
  if (std::isnan(x)) return x;
  if (x >= 128.0f) return HUGE_VALF;
  if (x < -160.0f) return 0.0f;
  const double n = std::trunc(static_cast<double>(x));
  const double r = static_cast<double>(x) - n;
  return static_cast<float>(scaleByPow2(detExp2(r), static_cast<int>(n)));
}

// The per-block conversions ask for the same few hundred powers block after
// block. A direct-mapped memo of the last argument and result per slot, both
// packed in one word so that concurrent engines never see a torn pair; zero
// marks an empty slot (no argument has the result 0 with the bits of +0).
constexpr int kPow2MemoBits = 11;
std::atomic<uint64_t> pow2Memo[1 << kPow2MemoBits];

}  // namespace

float pow2(float x) {
  const uint32_t key = floatToBits(x);
  std::atomic<uint64_t>& slot = pow2Memo[(key * 0x9E3779B1u) >> (32 - kPow2MemoBits)];
  const uint64_t entry = slot.load(std::memory_order_relaxed);
  if (static_cast<uint32_t>(entry >> 32) == key && entry != 0) return bitsToFloat(static_cast<uint32_t>(entry));
  const float y = computePow2(x);
  slot.store(static_cast<uint64_t>(key) << 32 | floatToBits(y), std::memory_order_relaxed);
  return y;
}

float frequencyCurve(float x) { return pow2(10.0f * (x - 1.0f)); }

float rateCurve(float x) { return pow2(11.0f * (x - 1.0f)); }

float power(float x, float y) {
  const float l = static_cast<float>(detLog2(static_cast<double>(x)));
  return pow2(y * l);
}

float fmodTwoPiSlow(float x) { return std::fmod(x, kTwoPiF); }

}  // namespace orvo
