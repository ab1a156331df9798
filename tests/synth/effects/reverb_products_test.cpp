// The reverb's checked products (used where there is no underflow flag, in
// WebAssembly) must call underflow exactly where the processor raises its
// flag, or the reverb would clear its tail on other blocks there.
#include "synth/effects/reverb_products.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvo {
namespace {

#if defined(__x86_64__) || defined(_M_X64)

bool hardwareUnderflow(float a, float b) {
  volatile float va = a, vb = b;
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile float p = va * vb;
  (void)p;
  return std::fetestexcept(FE_UNDERFLOW) != 0;
}

bool checkedUnderflow(float a, float b) {
  CheckedProduct mul;
  mul(a, b);
  return mul.underflowed();
}

float fromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST(ReverbProducts, CheckedUnderflowAgreesWithTheFlagOnChosenProducts) {
  const float below1 = std::nextafter(1.0f, 0.0f);
  const struct {
    float a, b;
  } cases[] = {
      {0.5f, 0.25f},                      // normal
      {0x1p-130f, 1.0f},                  // subnormal but exact
      {0x1p-70f, 0x1p-70f},               // exact power of two far below
      {0x1.000002p-70f, 0x1.8p-70f},      // tiny and inexact
      {below1, 0x1p-126f},                // tiny after rounding, inexact once denormalised
      {0x1.fffffep-1f, 0x1.000002p-126f}, // rounds up to the normal range
      {-0x1.000002p-70f, 0x1.8p-70f},     // the sign does not matter
      {0.0f, 0x1p-149f},                  // zero is exact
      {0x1p-149f, 0.5f},                  // to half the smallest subnormal
      {0x1p-149f, 0x1p-149f},             // far below everything
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkedUnderflow(c.a, c.b), hardwareUnderflow(c.a, c.b)) << c.a << " * " << c.b;
  }
}

TEST(ReverbProducts, CheckedUnderflowAgreesWithTheFlagAroundTheNormalRange) {
  // Random mantissas, with exponents that put the product near 2^-126.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  int raised = 0;
  for (int i = 0; i < 200000; ++i) {
    const int ea = int(next() % 60) - 30;  // a in 2^-30 .. 2^29
    const int eb = -126 - ea + int(next() % 5) - 3;
    const float a = std::ldexp(fromBits(0x3f800000u | (next() & 0x7fffffu)), ea);
    const float b = std::ldexp(fromBits(0x3f800000u | (next() & 0x7fffffu)), eb);
    const bool flag = hardwareUnderflow(a, b);
    raised += flag;
    ASSERT_EQ(checkedUnderflow(a, b), flag) << std::hexfloat << a << " * " << b;
  }
  EXPECT_GT(raised, 1000);
}

#endif

}  // namespace
}  // namespace orvo
