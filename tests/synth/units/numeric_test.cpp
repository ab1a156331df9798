/*
 * Checks the scalar math helpers first against worked values and the C math library, then uses
 * those same scalars as the reference for the lane versions. Fixed expectations are compared as
 * bits where the result must be exact and within a tolerance where it is an approximation. Some
 * expectations lie outside the range where an approximation follows the true function, so its
 * behaviour there is held in place too. The tests share no state and can run in any order.
 */
#include "synth/units/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "synth/units/numeric_lanes.h"

namespace orvo {
namespace {

struct FloatCase {
  const char* name;
  float (*fn)(float);
  float arg;
  float expected;
  float tolerance;  // absolute; 0 means bit-exact
};

// Rows outside the accurate range hold the approximation's own result, not the mathematical one:
// fastSin(-5) gives 4.336 where the sine is 0.959, and fastAtan(10) gives 0.668 where the
// arctangent is 1.471.
TEST(Numeric, WorkedValues) {
  const FloatCase cases[] = {
      {"frequencyCurve(1)", frequencyCurve, 1.0f, 1.0f, 0},
      {"frequencyCurve(0)", frequencyCurve, 0.0f, 1.0f / 1024, 0},
      {"rateCurve(0)", rateCurve, 0.0f, 1.0f / 2048, 0},
      {"pow2(0)", pow2, 0.0f, 1.0f, 0},
      {"pow2(-3)", pow2, -3.0f, 0.125f, 0},
      {"pow2(10)", pow2, 10.0f, 1024.0f, 0},
      {"pow2(0.5)", pow2, 0.5f, 1.41421354f, 0},
      {"fastSin(0)", fastSin, 0.0f, 0.0f, 0},
      {"fastSin(1)", fastSin, 1.0f, 0.8414689f, 2e-7f},
      {"fastSin(pi/2)", fastSin, 1.57079637f, 0.9999935f, 2e-7f},
      {"fastSin(5)", fastSin, 5.0f, -0.9589210f, 2e-7f},
      {"fastSin(-1)", fastSin, -1.0f, -0.8414689f, 2e-7f},
      {"fastSin(-5)", fastSin, -5.0f, 4.336f, 1e-3f},
      {"fastSin(-6)", fastSin, -6.0f, 17.25f, 1e-2f},
      {"fastAtan(0.5)", fastAtan, 0.5f, 0.4636495f, 2e-7f},
      {"fastAtan(1)", fastAtan, 1.0f, 0.785395f, 1e-6f},
      {"fastAtan(1.5)", fastAtan, 1.5f, 0.982796f, 1e-6f},
      {"fastAtan(2)", fastAtan, 2.0f, 1.092523f, 1e-6f},
      {"fastAtan(3)", fastAtan, 3.0f, 1.162556f, 1e-6f},
      {"fastAtan(10)", fastAtan, 10.0f, 0.668414f, 1e-6f},
      {"fastAtan(60)", fastAtan, 60.0f, 0.122969f, 1e-6f},
      {"fastAtan(-2.5)", fastAtan, -2.5f, -1.147419f, 1e-6f},
  };
  for (const auto& c : cases) {
    const float got = c.fn(c.arg);
    // Comparing bits also tells 0.0 from -0.0, which a float comparison treats as equal.
    if (c.tolerance == 0) {
      EXPECT_EQ(floatToBits(got), floatToBits(c.expected)) << c.name << " = " << got;
    } else {
      EXPECT_NEAR(got, c.expected, c.tolerance) << c.name;
    }
  }
}

// The upper 23 bits of the phase become the fraction of a float in [1, 2), so subtracting 1 gives
// [0, 1). A full phase gives 2 - 2^-23 and does not round up to 2.
TEST(Numeric, PhaseToFloat) {
  EXPECT_EQ(phaseToFloat(0), 1.0f);
  EXPECT_EQ(phaseToFloat(0xFFFFFFFFu), 1.99999988f);
  EXPECT_EQ(phaseToFloat(0x12345600u), phaseToFloat(0x123457FFu));  // 9 low bits ignored
  EXPECT_EQ(phaseToFloat(0x80000000u), 1.5f);
}

// Ties go to the even neighbour, and NaN or a value outside the int32 range gives INT32_MIN. That
// result alone does not mark an error, because -2147483648 is in range and gives it too.
TEST(Numeric, RoundToIntNearestEvenAndOutOfRange) {
  const struct {
    float in;
    int32_t out;
  } cases[] = {
      {0.5f, 0},          {1.5f, 2},          {2.5f, 2},         {-0.5f, 0},
      {-1.5f, -2},        {128.5f, 128},      {64.5f, 64},       {139.82f, 140},
      {2147483648.0f, INT32_MIN}, {-2147483904.0f, INT32_MIN}, {NAN, INT32_MIN},
      {INFINITY, INT32_MIN},      {-2147483648.0f, INT32_MIN},  {1e10f, INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(roundToInt(c.in), c.out) << c.in;
  EXPECT_EQ(roundToInt(32600.5), 32600);
  EXPECT_EQ(roundToInt(-32599.5), -32600);
  // 3e9 fits in 32 unsigned bits but not in a signed int, so it gets the out-of-range pattern.
  EXPECT_EQ(roundToPhase(3e9f), 0x80000000u);
}

// The block lengths scale 128 frames at 44,100 Hz and round up in these rows: 48000 * 128 / 44100
// = 139.3 gives 140.
TEST(Numeric, SampleRateConstants) {
  const struct {
    int32_t rate;
    int32_t block;
  } rates[] = {{44100, 128}, {22050, 64}, {48000, 140}, {96000, 279}};
  for (const auto& r : rates) {
    const SampleRateConstants k = sampleRateConstantsFor(r.rate);
    EXPECT_EQ(k.blockLength, r.block) << r.rate;
    EXPECT_EQ(blockLengthFor(r.rate), r.block) << r.rate;
    EXPECT_EQ(k.inverseBlockLength, 1.0f / r.block);
  }
  const SampleRateConstants k = sampleRateConstantsFor(44100);
  EXPECT_EQ(k.sampleRate, 44100);
  EXPECT_EQ(k.baseIncrement, 12740060.0f);
  EXPECT_EQ(k.sampleRateFactor, 1.0f);
  // Sine and cosine of the angle that 150 Hz turns in one frame: 2 pi * 150 / 44100 = 0.02137
  // radians.
  EXPECT_NEAR(k.sin150Hz, 0.0213698f, 1e-7f);
  EXPECT_NEAR(k.cos150Hz, 0.9997717f, 1e-7f);
  EXPECT_NEAR(k.dcBlockerCoefficient, 0.9971429f, 1e-7f);
}

TEST(Numeric, FastAtanShape) {
  // Continuous at 1, steps down at 2, odd, tends to 0.
  EXPECT_NEAR(fastAtan(std::nextafter(1.0f, 0.0f)), fastAtan(1.0f), 4e-6f);
  // Just below 2 the result is still the true arctangent, 1.107; at 2 itself it is 1.0925, so the
  // step belongs to 2.
  EXPECT_NEAR(fastAtan(std::nextafter(2.0f, 0.0f)), 1.107f, 1e-3f);
  for (float x : {0.1f, 0.7f, 1.3f, 2.0f, 7.0f, 1000.0f})
    EXPECT_EQ(floatToBits(fastAtan(-x)), floatToBits(-fastAtan(x)));
  for (float x = 0.0f; x < 2.0f; x += 0.001f) EXPECT_NEAR(fastAtan(x), std::atan(x), 1e-4f) << x;
}

TEST(Numeric, ApproximationsAgainstLibm) {
  for (float x = 0.0f; x < 6.2831f; x += 0.0007f) EXPECT_NEAR(fastSin(x), std::sin(x), 2e-4f) << x;
  for (float x = -40.0f; x < 40.0f; x += 0.0137f) {
    const float want = std::exp2(x);
    EXPECT_NEAR(pow2(x), want, want * 1.2e-7f) << x;
  }
  for (float x = 0.01f; x < 4.0f; x += 0.013f)
    for (float y : {-3.0f, -0.5f, 0.25f, 1.0f, 4096.0f}) {
      const float want = std::pow(x, y);
      // Skips powers that overflow, such as 3.9^4096, and those too small for a relative tolerance
      // to mean much.
      if (std::isfinite(want) && want > 1e-30f) { EXPECT_NEAR(power(x, y), want, want * 4e-6f) << x << "^" << y; }
    }
  for (double x = -20.0; x < 20.0; x += 0.00731) {
    EXPECT_NEAR(detSin(x), std::sin(x), 1e-15);
    EXPECT_NEAR(detCos(x), std::cos(x), 1e-15);
    EXPECT_NEAR(detAtan(x), std::atan(x), 1e-15);
    // The ratio makes the bound relative, since exp runs from about 2e-9 to 5e8 over this range.
    EXPECT_NEAR(detExp(x) / std::exp(x), 1.0, 1e-15);
    EXPECT_NEAR(detExp2(x) / std::exp2(x), 1.0, 1e-15);
  }
  for (double x = 1e-6; x < 1e6; x *= 1.0137) EXPECT_NEAR(detLog2(x), std::log2(x), 1e-14);
}

// The vector forms give the scalar functions' bits in every lane: finite
// arguments of every exponent and both signs, those around the edges of the
// branches (|x| near 1 for the arctangent, near multiples of 2 pi and past
// 2^30 for the sine), and vectors mixing lanes of either side of a branch.
TEST(Numeric, LanesGiveTheScalarBits) {
  std::vector<float> args = {0.0f, -0.0f, 1.0e-40f, -1.0e-40f, 0.99999994f, 1.0f, 1.00000012f, 1.99999988f, 2.0f,
                             -1.0f, -1.99999988f, 6.28318548f, 6.28318501f, 12.5663710f, 1073741824.0f,
                             1073741760.0f, -1073741824.0f, 3.0e9f, -3.0e38f};
  uint32_t seed = 99;
  for (int i = 0; i < 20000; ++i) {
    // Read as float bits, the generator's output covers all exponents; infinities and NaN are
    // dropped. The second argument pushed lies within about 21.5 of zero, so neighbouring lanes
    // often take different branches.
    seed = seed * 196314165u + 907633515u;
    const float x = bitsToFloat(seed);
    if (isFinite(x)) args.push_back(x);
    // And arguments of the range the units use.
    args.push_back(static_cast<float>(static_cast<int32_t>(seed)) * 1.0e-8f);
  }
  for (size_t i = 0; i + kLanes <= args.size(); i += kLanes) {
    const Lanes x = loadLanes(args.data() + i);
    const Lanes atan = fastAtanLanes(x);
    const Lanes sine = fastSinLanes(x);
    for (int k = 0; k < kLanes; ++k) {
      const float a = fastAtan(args[i + k]), s = fastSin(args[i + k]);
      ASSERT_EQ(floatToBits(atan[k]), floatToBits(a)) << "fastAtan(" << args[i + k] << ")";
      ASSERT_EQ(floatToBits(sine[k]), floatToBits(s)) << "fastSin(" << args[i + k] << ")";
    }
  }
}

}  // namespace
}  // namespace orvo
