/*
 * Checks that the DC blocker computes r * previous output - previous input + input to the last
 * bit, in mono and interleaved stereo, with its state carried in the DcBlocker from call to call.
 */
#include "synth/units/dc_blocker.h"

#include <gtest/gtest.h>

#include <vector>

#include "synth/units/numeric.h"

namespace orvo {
namespace {

TEST(DcBlocker, ConstantInputDecaysByTheCoefficient) {
  const SampleRateConstants rates = sampleRateConstantsFor(44100);
  const float r = rates.dcBlockerCoefficient;
  DcBlocker dc;
  init(dc, rates);
  std::vector<float> x(400, 0.5f);
  renderMono(dc, x.data(), x.data(), 200);
  renderMono(dc, x.data() + 200, x.data() + 200, 200);  // state carries across calls
  EXPECT_EQ(x[0], 0.5f);  // the first output is the first input
  float expected = 0.5f;
  for (int i = 1; i < 400; ++i) {
    // For a constant input the two input terms cancel and leave a decay by r. The grouping
    // matters: float addition is not associative and the check is exact.
    expected = ((r * expected - 0.5f) + 0.5f + denormalOffset) - denormalOffset;
    ASSERT_EQ(x[i], expected) << i;
  }
  EXPECT_LT(x[399], 0.5f * 0.4f);
}

TEST(DcBlocker, StereoSidesAreIndependentAndMatchMono) {
  const SampleRateConstants rates = sampleRateConstantsFor(44100);
  std::vector<float> left(300), stereo(600);
  for (int i = 0; i < 300; ++i) {
    left[i] = static_cast<float>((i * 37) % 11) * 0.1f - 0.3f;
    stereo[2 * i] = left[i];
    // The impulse at frame 5 lands at index 2 * 5 + 1 = 11, and its aftermath, r - 1, at 13.
    stereo[2 * i + 1] = i == 5 ? 1.0f : 0.0f;
  }
  DcBlocker mono, st;
  init(mono, rates);
  init(st, rates);
  renderMono(mono, left.data(), left.data(), 300);
  renderStereo(st, stereo.data(), stereo.data(), 300);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(stereo[2 * i], left[i]) << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(stereo[2 * i + 1], 0.0f);
  EXPECT_EQ(stereo[11], 1.0f);
  EXPECT_EQ(stereo[13], ((rates.dcBlockerCoefficient - 1.0f) + denormalOffset) - denormalOffset);
}

}  // namespace
}  // namespace orvo
