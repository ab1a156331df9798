// Linked into the test programs that CTest runs once per vector width: under
// ORVO_SIMD the whole program runs at the width asked for, or is skipped, and
// says why, when this CPU lacks it.
#include <gtest/gtest.h>

#include <cstdio>

#include "synth/units/simd.h"

namespace {

class SimdWidthEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    orvo::SimdWidth asked;
    if (!orvo::simdWidthRequested(&asked)) return;
    if (!orvo::simdWidthAvailable(asked)) {
      // The marker CTest reads as a skip (a skip here leaves the tests passed).
      std::printf("[  SKIPPED ] ORVO_SIMD=%s: this CPU lacks the width\n", orvo::simdWidthName(asked));
      GTEST_SKIP() << "ORVO_SIMD=" << orvo::simdWidthName(asked) << ": this CPU lacks the width";
    }
  }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new SimdWidthEnvironment);

}  // namespace
