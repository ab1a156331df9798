#include "synth/units/lfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/units/numeric.h"

namespace orvo {
namespace {

constexpr float kTop = 0.99999988f;  // phaseToFloat(0xFFFFFFFF) - 1

class LfoTest : public ::testing::Test {
 protected:
  // mode, key sync, one-shot, rate, phase, polarity, amplify
  static Lfo make(float mode, float sync, float oneShot, float rate, float phase, float pol, float amp) {
    Lfo lfo{};
    init(lfo, 1);
    const float p[7] = {mode, sync, oneShot, rate, phase, pol, amp};
    set(lfo, p);
    return lfo;
  }

  static std::vector<float> ticks(Lfo& lfo, int n) {
    std::vector<float> out(n);
    for (float& v : out) {
      tick(lfo);
      v = lfo.output;
    }
    return out;
  }
};

// The waves written out on the phase, in [0, 1).
float refWave(int mode, uint32_t c) {
  const float frac = static_cast<float>(c >> 9) / 8388608.0f;
  switch (mode) {
    case 1: {
      const uint32_t d = (c & 0x80000000u) ? ~(c << 1) : (c << 1);
      return static_cast<float>(d >> 9) / 8388608.0f;
    }
    case 2: return (c & 0x80000000u) ? kTop : 0.0f;
    case 3: return 0.5f + 0.5f * fastSin(frac * 6.28318548f);
    default: return frac;
  }
}

TEST_F(LfoTest, Rates) {
  // One tick per 128-frame block at 44,100 Hz.
  const double tickRate = 44100.0 / 128;
  struct Case {
    float rate;
    uint32_t increment;
    double hz;
  };
  const Case cases[] = {{0, 1u << 20, 0.084}, {64, 1u << 25, 2.69}, {127, 1017142720u, 81.6}, {128, 1u << 30, 86.1}};
  for (const Case& c : cases) {
    const Lfo lfo = make(0, 0, 0, c.rate, 0, 0, 100);
    EXPECT_NEAR(static_cast<double>(lfo.increment), c.increment, 64) << c.rate;
    EXPECT_NEAR(lfo.increment * tickRate / 4294967296.0, c.hz, c.hz * 0.002) << c.rate;
  }
}

TEST_F(LfoTest, WavesAndPolarities) {
  struct Case {
    float mode, pol, amp;
    float scale, offset;
  };
  const Case cases[] = {
      {0, 0, 100, 100, 0},   {1, 1, 64, -64, 0},   {2, 2, 128, 128, -64}, {3, 0, 37, 37, 0},
      {3, 2, 50, 50, -25},   {5, 0, 90, 90, 0},    {7, 1, 20, -20, 0},
  };
  for (const Case& c : cases) {
    // Rate 70 is not a power-of-two step, so the phase visits many values.
    Lfo lfo = make(c.mode, 1, 0, 70, 0, c.pol, c.amp);
    noteOn(lfo);
    const int mode = static_cast<int>(c.mode) & 7;
    uint32_t phase = 0;
    for (int i = 0; i < 300; ++i) {
      tick(lfo);
      const float want = refWave(mode > 4 ? 0 : mode, phase) * c.scale + c.offset;
      ASSERT_EQ(lfo.output, want) << "mode " << c.mode << " tick " << i;
      phase += lfo.increment;
    }
  }
  // Shapes at their landmarks.
  EXPECT_EQ(refWave(1, 0x80000000u), kTop);
  Lfo tri = make(1, 1, 0, 64, 0, 0, 1);
  noteOn(tri);
  const std::vector<float> t = ticks(tri, 129);
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[64], kTop);  // top at half a cycle
  EXPECT_EQ(t[128], 0.0f);
  Lfo sine = make(3, 1, 0, 64, 0, 0, 1);
  noteOn(sine);
  const std::vector<float> s = ticks(sine, 97);
  EXPECT_EQ(s[0], 0.5f);
  EXPECT_NEAR(s[32], 1.0f, 1e-5f);
  EXPECT_NEAR(s[96], 0.0f, 1e-5f);
}

TEST_F(LfoTest, KeySyncAndPhase) {
  // Phase 64 starts half a cycle in: a synced pulse starts high.
  Lfo lfo = make(2, 1, 0, 64, 64, 0, 10);
  EXPECT_EQ(lfo.startPhase, 0x80000000u);
  ticks(lfo, 10);
  noteOn(lfo);
  EXPECT_EQ(ticks(lfo, 1)[0], 10 * kTop);
  // With phase 0 the first saw after note-on is 0, whatever ran before.
  lfo = make(0, 1, 0, 90, 0, 0, 10);
  ticks(lfo, 37);
  noteOn(lfo);
  EXPECT_EQ(ticks(lfo, 1)[0], 0.0f);
  // Without key sync, note-on leaves the phase alone; set never moves it.
  lfo = make(0, 0, 0, 90, 32, 0, 10);
  ticks(lfo, 5);
  const uint32_t running = lfo.counter;
  noteOn(lfo);
  const float p[7] = {1, 0, 0, 20, 100, 2, 50};
  set(lfo, p);
  EXPECT_EQ(lfo.counter, running);
}

TEST_F(LfoTest, OneShotPinsAtTheEndOfItsCycle) {
  struct Case {
    float mode, end;
  };
  const Case cases[] = {{0, kTop}, {2, kTop}, {1, 0.0f}, {3, 0.5f}};
  for (const Case& c : cases) {
    Lfo lfo = make(c.mode, 1, 1, 64, 0, 0, 1);
    noteOn(lfo);
    const std::vector<float> v = ticks(lfo, 400);  // 128 ticks per cycle
    EXPECT_EQ(lfo.counter, 0xFFFFFFFFu) << c.mode;
    for (int i = 130; i < 400; ++i) ASSERT_NEAR(v[i], c.end, 2e-6f) << "mode " << c.mode << " tick " << i;
    // A key-sync restart runs the cycle again.
    noteOn(lfo);
    EXPECT_EQ(ticks(lfo, 1)[0], refWave(static_cast<int>(c.mode), 0));
  }
  // Without one-shot the wave simply repeats.
  Lfo loop = make(0, 1, 0, 64, 0, 0, 1);
  noteOn(loop);
  const std::vector<float> v = ticks(loop, 260);
  EXPECT_EQ(v[3], v[131]);
}

TEST_F(LfoTest, SampleAndHold) {
  Lfo lfo = make(4, 0, 0, 64, 0, 0, 1);
  lfo.randomSeed = 0x12345678u;
  // The first value is the seed itself; a new one comes only after a wrap.
  std::vector<float> v = ticks(lfo, 300);
  uint32_t seed = 0x12345678u;
  for (int i = 0; i < 300; ++i) {
    if (i > 0 && i % 128 == 0) seed = seed * 196314165u + 907633515u;
    ASSERT_EQ(v[i], phaseToFloat(seed) - 1.0f) << i;
  }
  // A key-sync restart draws at once.
  Lfo synced = make(4, 1, 0, 64, 0, 0, 1);
  synced.randomSeed = 0x12345678u;
  noteOn(synced);
  EXPECT_EQ(ticks(synced, 1)[0], phaseToFloat(0x12345678u * 196314165u + 907633515u) - 1.0f);
  // One-shot holds the last value.
  Lfo once = make(4, 1, 1, 64, 0, 0, 1);
  noteOn(once);
  v = ticks(once, 400);
  EXPECT_EQ(v[200], v[399]);
  // The seed is the host's: the same seed, the same wave; a reset rewinds.
  Lfo a = make(4, 0, 0, 100, 0, 0, 1), b = make(4, 0, 0, 100, 0, 0, 1);
  EXPECT_EQ(ticks(a, 300), ticks(b, 300));
  reset(a, 1);
  EXPECT_EQ(a.counter, 0u);
  EXPECT_EQ(a.lastCounter, 0u);
  EXPECT_EQ(a.randomSeed, 1u);
  EXPECT_EQ(a.increment, b.increment);
  // Draws from one sequence are unrelated to each other, and repeat with its start.
  SeedSequence s1{7}, s2{7};
  const uint32_t first = nextSeed(s1);
  EXPECT_NE(first, nextSeed(s1));
  EXPECT_EQ(first, nextSeed(s2));
}

}  // namespace
}  // namespace orvo
