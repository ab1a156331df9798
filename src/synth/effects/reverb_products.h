// The products of a reverb block, and whether one of them underflowed: the
// reverb clears its tail after a block that did. Where the floating-point
// environment has an underflow flag the hardware keeps it (PlainProduct);
// elsewhere (WebAssembly has no flags) CheckedProduct tests each product as
// the flag would be raised with exceptions masked: tiny after rounding to 24
// bits with an unbounded exponent, and inexact. Sums and differences need no
// test, since one that lands below the normal range is always exact.
#pragma once

#include <cfenv>
#include <cmath>

namespace orvo {

struct CheckedProduct {
  bool tiny = false;
  float operator()(float a, float b) {
    const float p = a * b;
    const double exact = double(a) * double(b);  // 48 bits: exact in double
    if (exact != 0.0 && double(p) != exact && std::fabs(exact) < 0x1p-125) {
      // Scaled into the normal range, the float rounding is the 24-bit one.
      tiny = tiny || std::fabs(exact) < 0x1p-127 || std::fabs(float(exact * 0x1p64)) < 0x1p-62f;
    }
    return p;
  }
  bool underflowed() const { return tiny; }
};

#ifdef FE_UNDERFLOW
// The caller clears the flags before the block.
struct PlainProduct {
  float operator()(float a, float b) { return a * b; }
  bool underflowed() const { return std::fetestexcept(FE_UNDERFLOW) != 0; }
};
using ReverbProduct = PlainProduct;
#else
using ReverbProduct = CheckedProduct;
#endif

}  // namespace orvo
