// Compressor: mode conversion, look-ahead delay, gain law, detector resets.
#include "synth/effects/compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/units/numeric.h"

namespace orvo {
namespace {

constexpr float kOff = 3.81469727e-06f;

struct CompressorRig {
  std::unique_ptr<Compressor> comp{new Compressor{}};
  CompressorRig() { init(*comp); }
  // mode, link, auto gain, look-ahead ms, threshold, ratio, attack, release, out gain
  void set(std::vector<float> p) { orvo::set(*comp, p.data()); }
  void run(std::vector<float>& stereo) {
    for (size_t done = 0; done < stereo.size() / 2;) {
      const int n = static_cast<int>(std::min<size_t>(maxBlockFrames, stereo.size() / 2 - done));
      render(*comp, stereo.data() + 2 * done, n);
      done += n;
    }
  }
};

TEST(Compressor, ModeConversion) {
  struct Case {
    float p0, p1;
    int32_t mode;
  };
  for (const Case c : {Case{0, 0, 5}, Case{0, 1, 7}, Case{1, 0, 0}, Case{2, 0, 1}, Case{1, 1, 2}, Case{2, 1, 3},
                       Case{128, 0, 5}}) {
    CompressorRig rig;
    rig.set({c.p0, c.p1, 0, 0, 64, 0, 0, 0, 64});
    EXPECT_EQ(rig.comp->mode, c.mode) << c.p0 << " " << c.p1;
  }
  CompressorRig rig;
  rig.set({1, 0, 1, 127, 0, 64, 0, 127, 0});
  EXPECT_EQ(rig.comp->lookahead, 5601);
  EXPECT_EQ(rig.comp->invThreshold, 128.0f);
  EXPECT_EQ(rig.comp->ratio, 0.5f);
  EXPECT_EQ(rig.comp->attack, 1.0f);
  EXPECT_EQ(rig.comp->release, pow2(-15.875f));
  EXPECT_EQ(rig.comp->outGain, 0.0625f);  // make-up on: no threshold factor
  rig.set({1, 0, 1, 128, 0, 64, 0, 127, 0});
  EXPECT_EQ(rig.comp->lookahead, 5645);
}

TEST(Compressor, OffPassesUntouchedAndUnsetIsSilent) {
  std::vector<float> x(512);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 13) * 0.05f - 0.3f;
  CompressorRig unset;
  std::vector<float> y = x;
  unset.run(y);
  for (float s : y) ASSERT_EQ(s, 0.0f);
  CompressorRig off;
  off.set({0, 1, 0, 20, 64, 64, 10, 10, 64});
  y = x;
  off.run(y);
  EXPECT_EQ(y, x);
}

TEST(Compressor, LookAheadDelaysByOneMoreSample) {
  for (const auto& [ms, delay] : {std::pair{0.0f, 1}, std::pair{1.0f, 45}, std::pair{127.0f, 5602}}) {
    SCOPED_TRACE(ms);
    CompressorRig rig;
    // Peak stereo, ratio 0: unity gain, make-up off (threshold carried back).
    rig.set({1, 1, 0, ms, 64, 0, 0, 0, 64});
    std::vector<float> x(2 * 6000, 0.0f);
    x[2 * 10] = 0.5f;
    x[2 * 10 + 1] = -0.25f;
    rig.run(x);
    for (int i = 0; i < 6000; ++i) {
      const bool at = i == 10 + delay;
      ASSERT_NEAR(x[2 * i], at ? 0.5f : 0.0f, 1e-6) << i;
      ASSERT_NEAR(x[2 * i + 1], at ? -0.25f : 0.0f, 1e-6) << i;
    }
  }
}

TEST(Compressor, GainLawAboveThreshold) {
  // Peak stereo, threshold 64 (level 1 at 0.25), ratio 0.5, instant attack.
  CompressorRig rig;
  rig.set({1, 1, 1, 0, 64, 64, 0, 0, 64});
  const float threshold = 8.0f * frequencyCurve(0.5f);
  ASSERT_EQ(threshold, 0.25f);
  std::vector<float> x(2 * 200);
  for (int i = 0; i < 200; ++i) {
    x[2 * i] = 1.0f;          // level 4: gain 1 / (1 + 3 * 0.5)
    x[2 * i + 1] = threshold;  // level exactly 1: target 1
  }
  rig.run(x);
  EXPECT_EQ(x[2 * 150], (1.0f / threshold) * (1.0f / (1.0f + 3.0f * 0.5f)));
  EXPECT_EQ(x[2 * 150 + 1], 1.0f);
}

TEST(Compressor, OnlyADetectorChangeResetsTheState) {
  CompressorRig rig;
  rig.set({2, 1, 1, 0, 64, 64, 50, 50, 64});
  std::vector<float> loud(2 * 9000, 1.0f);
  rig.run(loud);
  EXPECT_LT(rig.comp->gainLeft, 0.9f);
  EXPECT_GT(rig.comp->rmsSumLeft, 0.0f);
  rig.set({2, 1, 1, 10, 80, 30, 20, 20, 60});  // same detector
  EXPECT_LT(rig.comp->gainLeft, 0.9f);
  rig.set({2, 0, 1, 10, 80, 30, 20, 20, 60});  // linked now
  EXPECT_EQ(rig.comp->gainLeft, 1.0f);
  EXPECT_EQ(rig.comp->gainRight, 1.0f);
  EXPECT_EQ(rig.comp->rmsSumLeft, 0.0f);
  for (float w : rig.comp->rmsWindow) ASSERT_EQ(w, 0.0f);
}

TEST(Compressor, RmsNeedsTheWholeWindow) {
  CompressorRig rig;
  rig.set({2, 1, 1, 0, 64, 64, 0, 0, 64});
  // The running sum of squares, in units of the full window's.
  const float full = 8192.0f * (0.5f + kOff) * (0.5f + kOff);
  std::vector<float> covered(9000);
  for (int i = 0; i < 9000; ++i) {
    float frame[2] = {0.5f, 0.5f};
    render(*rig.comp, frame, 1);
    covered[i] = rig.comp->rmsSumLeft / full;
  }
  EXPECT_NEAR(covered[4095], 0.5f, 1e-4);
  EXPECT_LT(covered[8190], covered[8191]);
  EXPECT_NEAR(covered[8191], 1.0f, 1e-4);
  EXPECT_NEAR(covered[8999], 1.0f, 1e-4);
}

// After a loud passage the running sum may round to just below zero; the
// detector must read that as silence, not poison the gain with NaN.
TEST(Compressor, RmsSumBelowZeroReadsAsSilence) {
  for (float link : {0.0f, 1.0f}) {
    CompressorRig rig;
    rig.set({2, link, 1, 0, 64, 64, 0, 0, 64});
    rig.comp->rmsSumLeft = -1e-9f;
    rig.comp->rmsSumRight = -1e-9f;
    std::vector<float> stereo(2 * 256, 0.0f);
    rig.run(stereo);
    for (float x : stereo) ASSERT_TRUE(std::isfinite(x)) << link;
    EXPECT_EQ(rig.comp->gainLeft, 1.0f) << link;
    EXPECT_EQ(rig.comp->gainRight, 1.0f) << link;
  }
}

// The smoothed gain takes the lesser or the greater of the two steps in place
// of choosing its coefficient: the same bits as the choice for every attack
// and release set() can make, gains and targets on either side, and equal.
TEST(Compressor, GainStepIsTheChosenCoefficientsStep) {
  uint32_t r = 3;
  const auto unit = [&r] {
    r = r * 1664525u + 1013904223u;
    return static_cast<float>(r >> 8) * (1.0f / 16777216.0f);
  };
  for (int a = 0; a <= 128; a += 4) {
    for (int b = 0; b <= 128; b += 4) {
      Compressor c{};
      init(c);
      const float p[9] = {1, 0, 0, 0, 64, 64, static_cast<float>(a), static_cast<float>(b), 64};
      set(c, p);
      const bool larger = CompressorPass<0>::attackLarger(c);
      for (int k = 0; k < 64; ++k) {
        const float g = unit(), t = k % 8 == 0 ? g : unit();
        const StereoPair got = CompressorPass<0>::smooth(pairOf(g), pairOf(t), pairOf(c.attack), pairOf(c.release), larger);
        const float want = g + (t < g ? c.attack : c.release) * (t - g);
        ASSERT_EQ(floatToBits(got[0]), floatToBits(want)) << a << " " << b << " " << g << " " << t;
      }
    }
  }
}

// A block runs in two passes (the inputs, then the recursions); the frame by
// frame step is the definition. Every detector, both orders of attack and
// release, look-aheads shorter and longer than a block and one shortened
// under a running line, the RMS window wrapping, blocks of several sizes.
TEST(Compressor, BlocksAreTheFrameByFrameStep) {
  const auto frameByFrame = [](Compressor& c, float* stereo, int frames) {
    if (c.mode & kCompressorModeOff) return;
    const auto run = [&](auto pass) {
      for (int i = 0; i < frames; ++i) storePair(stereo + 2 * i, pass.step(loadPair(stereo + 2 * i)));
      pass.store(c);
    };
    switch (c.mode & 3) {
      case 0: run(CompressorPass<0>(c)); break;
      case 1: run(CompressorPass<1>(c)); break;
      case 2: run(CompressorPass<2>(c)); break;
      default: run(CompressorPass<3>(c)); break;
    }
  };
  std::vector<float> x(2 * 20000);
  uint32_t r = 7;
  for (size_t i = 0; i < x.size(); ++i) {
    r = r * 1664525u + 1013904223u;
    const float swell = (i / 2) % 3000 < 1500 ? 1.0f : 0.1f;
    x[i] = swell * static_cast<float>(static_cast<int32_t>(r)) * 4.6e-10f;
  }
  for (float mode : {1.0f, 2.0f}) {
    for (float link : {0.0f, 1.0f}) {
      for (const auto& [attack, release] : {std::pair{5.0f, 40.0f}, std::pair{60.0f, 2.0f}}) {
        for (const auto& [ms, shorter] : {std::pair{0.0f, 0.0f}, std::pair{1.0f, 0.0f}, std::pair{20.0f, 3.0f}}) {
          SCOPED_TRACE(testing::Message() << mode << " " << link << " " << attack << " " << ms << " " << shorter);
          CompressorRig block, frames;
          const std::vector<float> p = {mode, link, 0, ms, 50, 90, attack, release, 70};
          block.set(p);
          frames.set(p);
          std::vector<float> a = x, b = x;
          const int sizes[] = {128, 1, 77, 280, 5};
          size_t done = 0;
          for (int k = 0; done < x.size() / 2; ++k) {
            if (k == 40) {  // the line now shorter than where it stands
              std::vector<float> q = p;
              q[3] = shorter;
              block.set(q);
              frames.set(q);
            }
            const int n = static_cast<int>(std::min<size_t>(sizes[k % 5], x.size() / 2 - done));
            render(*block.comp, a.data() + 2 * done, n);
            frameByFrame(*frames.comp, b.data() + 2 * done, n);
            done += n;
          }
          for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(floatToBits(a[i]), floatToBits(b[i])) << i;
          EXPECT_EQ(floatToBits(block.comp->gainLeft), floatToBits(frames.comp->gainLeft));
          EXPECT_EQ(block.comp->delayPos, frames.comp->delayPos);
          EXPECT_EQ(block.comp->rmsPos, frames.comp->rmsPos);
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvo
