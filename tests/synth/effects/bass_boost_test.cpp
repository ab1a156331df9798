// Bass boost shelf and the master low and high cut.
#include "synth/effects/bass_boost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/units/numeric.h"

namespace orvo {
namespace {

// Gain of a steady low tone far below the shelf corner.
float lowGain(BassBoost& boost) {
  std::vector<float> x(2 * 20000, 0.1f);
  render(boost, x.data(), 20000);
  return x[2 * 19999] / 0.1f;
}

TEST(BassBoost, ShelfGainAndBypass) {
  for (const auto& [p, gain] : {std::pair{1.0f, std::pow(2.0f, 2.0f / 128.0f)},
                                std::pair{127.0f, std::pow(2.0f, 254.0f / 128.0f)}}) {
    BassBoost boost{};
    init(boost, sampleRateConstantsFor(44100));
    set(boost, p);
    EXPECT_NEAR(lowGain(boost), gain, 1e-3 * gain) << p;
  }
  // Off: the signal passes bit-exact, coefficients and history stay.
  BassBoost boost{};
  set(boost, 100.0f);
  lowGain(boost);
  const BassBoost before = boost;
  set(boost, 0.2f);
  EXPECT_EQ(boost.amount, 0);
  EXPECT_EQ(boost.b0, before.b0);
  std::vector<float> x = {0.3f, -0.1f, 0.7f, 0.2f};
  const std::vector<float> in = x;
  render(boost, x.data(), 2);
  EXPECT_EQ(x, in);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(boost.history[i], before.history[i]);
}

TEST(MasterCut, LowCutAndHighCut) {
  struct Case {
    float low, high;
    float lowCoef, highCoef;
  };
  for (const Case c : {Case{127, 127, 1.0f, 1.0f}, Case{0, 0, 1.0f / 16384, 1.0f / 16384},
                       Case{63, 95, 0.25f, 0.5625f}}) {
    MasterCut cut{};
    set(cut, c.low, c.high);
    EXPECT_EQ(cut.lowCutCoef, c.lowCoef);
    EXPECT_EQ(cut.highCutCoef, c.highCoef);
  }
  // Low cut 127 is the first difference; high cut 127 is bypassed.
  MasterCut cut{};
  set(cut, 127, 127);
  std::vector<float> x = {0.5f, 0.1f, 0.7f, 0.1f, 0.2f, 0.4f};
  render(cut, x.data(), 3);
  EXPECT_EQ(x, (std::vector<float>{0.5f, 0.1f, 0.7f - 0.5f, 0.0f, 0.2f - 0.7f, 0.4f - 0.1f}));
  EXPECT_EQ(cut.highCutStates[0], 0.0f);
  // The high cut's output is its updated state; the low cut's uses the old one.
  MasterCut half{};
  set(half, 127, 95);
  std::vector<float> y = {1.0f, 0.0f, 1.0f, 0.0f};
  render(half, y.data(), 2);
  EXPECT_EQ(y[0], 0.5625f);
  EXPECT_EQ(y[2], 0.5625f + 0.5625f * (0.0f - 0.5625f));
  // Before the globals are loaded the high cut holds everything at silence.
  MasterCut unset{};
  std::vector<float> z(64, 0.9f);
  render(unset, z.data(), 32);
  for (float s : z) ASSERT_EQ(s, 0.0f);
}

}  // namespace
}  // namespace orvo
