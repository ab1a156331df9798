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

#if defined(__SSE2__) || defined(_M_X64) || defined(__x86_64__)
#include <xmmintrin.h>
#define ORVO_REVERB_MXCSR 1
#endif

namespace orvo {

struct CheckedProduct {
  bool tiny = false;
  void start() {}
  // Lane by lane for a vector of floats.
  template <typename V>
  V operator()(V a, V b) {
    V p;
    for (int k = 0; k < int(sizeof(V) / sizeof(float)); ++k) p[k] = (*this)(float(a[k]), float(b[k]));
    return p;
  }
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

#if defined(ORVO_REVERB_MXCSR)
// x86-64 computes every float in SSE: the flags that count are MXCSR's, which
// take far less time to clear and read than the whole environment.
struct PlainProduct {
  template <typename T>
  T operator()(T a, T b) {
    return a * b;
  }
  // Clears the flags, so that underflowed() sees only the products from here on.
  void start() { _mm_setcsr(_mm_getcsr() & ~0x3Fu); }
  bool underflowed() const { return (_mm_getcsr() & 0x10u) != 0; }
};
using ReverbProduct = PlainProduct;
#elif defined(FE_UNDERFLOW)
struct PlainProduct {
  template <typename T>
  T operator()(T a, T b) {
    return a * b;
  }
  void start() { std::feclearexcept(FE_ALL_EXCEPT); }
  bool underflowed() const { return std::fetestexcept(FE_UNDERFLOW) != 0; }
};
using ReverbProduct = PlainProduct;
#else
using ReverbProduct = CheckedProduct;
#endif

}  // namespace orvo
