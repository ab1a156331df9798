// No non-finite sample leaves the engine: where the arithmetic gives Inf or
// NaN the sample becomes 0 and the unit whose state went non-finite is reset
// at the next block, counted; a piece that never gets there is untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine_fixture.h"

namespace orvo::test {
namespace {

using namespace param;

constexpr uint8_t kFilterLadderHighPass = 11;  // a distortion mode
constexpr int kChanDistMode = patchByte(chanDistMode);
constexpr int kChorusAmount = patchByte(chorusAmount);
constexpr int kChorusFeedback = patchByte(chorusFeedback);

struct Outcome {
  std::vector<float> samples;
  uint32_t mended = 0;
  uint32_t resets = 0;
};

Outcome play(const PatchSpec& patch, uint32_t frames) {
  EngineRig rig({patch});
  rig.send({0x90, 48, 127, 0x90, 55, 127, 0x90, 60, 127});
  Outcome o;
  o.samples = rig.renderFrames(frames);
  getNonFiniteCounts(rig.engine.get(), &o.mended, &o.resets);
  return o;
}

void expectFinite(const Outcome& o) {
  for (size_t i = 0; i < o.samples.size(); ++i) ASSERT_TRUE(std::isfinite(o.samples[i])) << "sample " << i;
}

// One of the compiled-in tune's patches (a plucked saw through a band-pass).
constexpr uint8_t kPluck[kPatchPolyphonyByte + 1] = {
    64, 64, 1,  0,  64, 58, 8,  40, 1,  0,   64, 70, 8,  40, 2,  0,  76,  64, 50, 14, 1,  62, 30,
    0,  127, 0, 0,  64, 0,  32, 127, 64, 75, 0, 127, 64, 72, 0,  0,  0,   127, 64, 32, 127, 3, 0,
    0,  20, 0,  0,  64, 3,  0,  0,  64, 0,   0,  127, 0, 50, 0,  0,  110, 0,  90, 0,  0,  0,  0,
    32, 127, 64, 100, 70, 24, 32, 40, 40, 96, 0,  0,  0,  0,  64, 64, 32, 64, 64, 8};

TEST(Guard, InRangeModuleWhoseLadderDistortionDiverges) {
  // Every byte in range: the linked setting turns the compressor on with a
  // large make-up gain, which drives the channel's ladder past its clip.
  PatchSpec p;
  for (int i = 0; i <= kPatchPolyphonyByte; ++i) p.set(i, kPluck[i]);
  p.route(0, 127, 37).route(10, 100, 21);
  p.set(kChanDistMode, kFilterLadderHighPass).set(patchByte(compStereoLink), 102).set(patchByte(compOutGain), 112);
  const Outcome o = play(p, 44100 * 4);
  expectFinite(o);
  EXPECT_GT(o.mended, 0u);
  EXPECT_GT(o.resets, 0u);
}

TEST(Guard, UnitsThatStartNonFiniteState) {
  struct Case {
    const char* name;
    PatchSpec patch;
  };
  std::vector<Case> cases;
  // Bytes past 127 that the engine once turned into NaN for good: noise
  // colour, a voice filter and the voice distortion's filter driven hard,
  // chorus feedback.
  cases.push_back({"noise", PatchSpec{}.set(osc1Mode, 4).set(osc1Color, 250)});
  cases.push_back({"voice filter", PatchSpec{}
                                       .set(osc1Mode, 1)
                                       .set(filter1Mode, 6)
                                       .set(filter1Cutoff, 127)
                                       .set(filter1Resonance, 255)});
  cases.push_back({"voice distortion filter", PatchSpec{}
                                                  .set(osc1Mode, 1)
                                                  .set(distMode, kFilterLadderHighPass)
                                                  .set(distInputGain, 255)
                                                  .set(distParam1, 127)
                                                  .set(distParam2, 255)});
  cases.push_back({"chorus feedback", PatchSpec{}.set(osc1Mode, 1).set(kChorusAmount, 127).set(kChorusFeedback, 255)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFinite(play(c.patch, 44100 * 6));
  }
}

TEST(Guard, APanPastTheRangeActsAsTheFullPan) {
  PatchSpec past, full;
  past.set(pan, 200);
  full.set(pan, 128);
  const Outcome a = play(past, 5000), b = play(full, 5000);
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_EQ(a.mended, 0u);
}

TEST(Guard, AFinitePieceIsNeverTouched) {
  PatchSpec p;
  p.set(osc1Mode, 1).set(filter1Mode, 6).set(filter1Cutoff, 100).set(filter1Resonance, 100);
  p.set(kChanDistMode, kFilterLadderHighPass).set(kChorusAmount, 100).set(kChorusFeedback, 100);
  const Outcome o = play(p, 44100 * 2);
  expectFinite(o);
  EXPECT_EQ(o.mended, 0u);
  EXPECT_EQ(o.resets, 0u);
}

}  // namespace
}  // namespace orvo::test
