// open, play with seek, render cutting at instants, stop with the fade, close.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "player/player_harness.h"
#include "player/random_modules.h"

namespace orvo::test {
namespace {

// Drives a player through open, play, render, stop and close, and checks its state, its samples
// and the frames at which instants are sent. Tunes come from everyTick, whose spacing can be
// counted by hand, or from randomModule with referenceEvents as the yardstick. Each test works
// through a Harness, whose lines collect the instants as they are sent. Buffers are interleaved
// stereo, so n frames take 2 * n floats.
Record note(uint32_t t, uint8_t n, uint8_t v = 100) { return {t, {n, v}}; }

// Notes on every tick at tempo 371519: instants 127 (now and then 128) frames apart.
TestModule everyTick(uint32_t ticks) {
  TestModule s;
  s.globals = {{0, 371519}};
  for (uint32_t t = 0; t < ticks; ++t) s.channels[0].notes.push_back(note(t, 60, t % 2 ? 0 : 90));
  return s;
}

TEST(Transport, RenderCutsBlocksAtInstantsWhateverTheBlockSizes) {
  std::mt19937 rng(99);
  RandomModuleOptions options;
  // Short gaps put many instants inside one block and keep the tunes brief enough to render to the
  // end.
  options.maxStep = 12;
  for (int m = 0; m < 6; ++m) {
    const TestModule tune = randomModule(rng, options);
    Harness h(buildModule(tune));
    ASSERT_TRUE(h.opened);
    play(*h.player, 0);
    std::vector<float> out(2 * 3000);
    // Mixes an empty block, single frames and blocks spanning many instants; 3000 is the most that
    // out can hold.
    const uint32_t sizes[] = {1000, 0, 1, 127, 3000, 333, 64, 2};
    uint64_t total = 0;
    for (int i = 0; h.player->state == PlayerState::Playing; ++i) {
      const uint32_t n = sizes[i % 8];
      render(*h.player, out.data(), n, false);
      total += n;
      // The tune may end partway through a block, so framesPlayed is compared only while the
      // player is still playing.
      if (h.player->state == PlayerState::Playing) {
        ASSERT_EQ(h.player->framesPlayed, total);
      }
    }
    EXPECT_EQ(formatLines(h.lines), formatLines(referenceEvents(tune, 44100))) << "module " << m;
  }
}

TEST(Transport, TheFirstRenderTicksBeforeItsFirstFrameAndZeroFramesDoNothing) {
  Harness h(buildModule(everyTick(20)));
  play(*h.player, 0);
  // The value 7 is a marker: a render of zero frames must not even clear the buffer.
  float frame[2] = {7, 7};
  render(*h.player, frame, 0, false);
  render(*h.player, nullptr, 500, false);
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(frame[0], 7.0f);
  std::vector<float> out(2 * 1000);
  render(*h.player, out.data(), 1000, false);
  ASSERT_EQ(h.lines.size(), 8u);  // instants at frames 0, 127, ..., 889
  EXPECT_EQ(h.lines[0].frame, 0u);
  EXPECT_EQ(h.lines[7].frame, 889u);
  // The ninth instant is due at 8 * 127 = 1016, so 16 frames remain after this block of 1000.
  EXPECT_EQ(h.player->framesToEvent, 1016u - 1000u);
}

TEST(Transport, StatesAndIsPlaying) {
  Harness h(buildModule(everyTick(3)));
  EXPECT_FALSE(isPlaying(*h.player));
  EXPECT_EQ(h.player->state, PlayerState::Stopped);
  play(*h.player, 0);
  EXPECT_TRUE(isPlaying(*h.player));
  // Three instants at frames 0, 127 and 254 all fall inside these 512 frames, so one render
  // finishes the tune.
  std::vector<float> out(2 * 512, 1.0f);
  render(*h.player, out.data(), 512, false);
  EXPECT_EQ(h.player->state, PlayerState::Finished);
  EXPECT_FALSE(isPlaying(*h.player));
  stop(*h.player, 0);  // silences the tails at once
  EXPECT_EQ(h.player->state, PlayerState::Stopped);
  std::fill(out.begin(), out.end(), 1.0f);
  render(*h.player, out.data(), 512, false);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  std::fill(out.begin(), out.end(), 1.0f);
  render(*h.player, out.data(), 512, true);  // add mode leaves a silent player's buffer alone
  for (float v : out) ASSERT_EQ(v, 1.0f);
  close(*h.player);
  EXPECT_FALSE(h.player->opened);
  // play on a closed player must be ignored, not start it again.
  play(*h.player, 0);
  EXPECT_FALSE(isPlaying(*h.player));
}

TEST(Transport, OpenRejectsOversizedBlocksAndStaysClosed) {
  TestModule s = everyTick(3);
  s.globalParams.assign(16385, 0);
  Harness h(buildModule(s));
  EXPECT_FALSE(h.opened);
  EXPECT_FALSE(h.player->opened);
  play(*h.player, 0);
  EXPECT_FALSE(isPlaying(*h.player));
  // Starts at 1 so that the check proves render writes silence even for a player that never
  // opened.
  float out[4] = {1, 1, 1, 1};
  render(*h.player, out, 2, false);
  EXPECT_EQ(out[0], 0.0f);
}

TEST(Transport, OpenRefusesRatesTheEngineDoesNotTake) {
  // 192 kHz would make blocks of 558 frames, twice what the buffers hold.
  for (int32_t rate : {0, 1000, 22049, 96469, 192000}) {
    Harness h(buildModule(everyTick(3)), rate);
    EXPECT_FALSE(h.opened) << rate;
    play(*h.player, 0);
    EXPECT_FALSE(isPlaying(*h.player)) << rate;
    std::vector<float> out(2 * 1200, 1.0f);
    render(*h.player, out.data(), 1200, false);
    for (float v : out) ASSERT_EQ(v, 0.0f) << rate;
  }
  for (int32_t rate : {22050, 96468}) EXPECT_TRUE(Harness(buildModule(everyTick(3)), rate).opened) << rate;
}

// The gain falls by fadeGain / length per frame, after the frame is scaled.
std::vector<float> expectedRamp(float gain, float step, uint32_t frames) {
  std::vector<float> g(frames);
  for (uint32_t f = 0; f < frames; ++f) {
    g[f] = gain;
    // Subtracts step by step instead of computing 1 - f * step, so that float rounding matches the
    // player's and the ramps can be compared with exact equality.
    gain -= step;
    if (gain < 0.0f) gain = 0.0f;
  }
  return g;
}

TEST(Transport, StopFadesLinearlyAndAStopDuringAFadeRestartsTheRamp) {
  Harness h(buildModule(everyTick(3)));
  play(*h.player, 0);
  // The stop with 0 ms makes the player silent first; the second stop then starts a fade on a
  // player already stopped.
  stop(*h.player, 0);
  stop(*h.player, 100);
  // 100 ms at 44100 Hz is 4410 frames.
  const float step = 1.0f / 4410.0f;
  EXPECT_EQ(h.player->fadeStep, step);
  // A stopped player in add mode keeps the buffer, so the fade shows bare.
  std::vector<float> out(2 * 1000, 1.0f);
  render(*h.player, out.data(), 1000, true);
  const auto ramp = expectedRamp(1.0f, step, 1000);
  for (uint32_t f = 0; f < 1000; ++f) {
    ASSERT_EQ(out[2 * f], ramp[f]) << f;
    ASSERT_EQ(out[2 * f + 1], ramp[f]) << f;
  }
  const float gain = h.player->fadeGain;
  // About 0.773 of the gain is left after 1000 of 4410 frames. The new ramp runs from there to
  // zero in 50 ms, or 2205 frames, without jumping back to 1.
  stop(*h.player, 50);
  EXPECT_EQ(h.player->fadeStep, gain / 2205.0f);
  std::vector<float> rest(2 * 3000, 1.0f);
  render(*h.player, rest.data(), 3000, true);
  EXPECT_EQ(rest[0], gain);
  EXPECT_EQ(h.player->fadeGain, 0.0f);
  int last = -1;
  for (int f = 0; f < 3000; ++f)
    if (rest[2 * f] > 0.0f) last = f;
  // Frames 0 to 2204 are audible; one frame of slack covers the rounding of repeated subtraction.
  EXPECT_NEAR(last, 2204, 1);
}

TEST(Transport, AFadeToZeroStopsThePlayerInThatCallAndPlayRestoresFullGain) {
  // 4000 ticks last about 512,000 frames, so only the fade can end playback in this test.
  Harness h(buildModule(everyTick(4000)));
  play(*h.player, 0);
  std::vector<float> out(2 * 4000);
  render(*h.player, out.data(), 4000, false);
  stop(*h.player, 100);
  EXPECT_EQ(h.player->state, PlayerState::Playing);  // the tune plays on while it fades
  // The fade takes 4410 frames: this block uses 4000 of them and the next reaches zero after 410
  // more.
  render(*h.player, out.data(), 4000, false);
  EXPECT_EQ(h.player->state, PlayerState::Playing);
  render(*h.player, out.data(), 4000, false);
  EXPECT_EQ(h.player->state, PlayerState::Stopped);
  render(*h.player, out.data(), 4000, false);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  play(*h.player, 0);
  EXPECT_TRUE(isPlaying(*h.player));
  EXPECT_EQ(h.player->fadeGain, 1.0f);
  EXPECT_EQ(h.player->fadeStep, 0.0f);
}

TEST(Transport, PlaySeeksBySendingEarlierInstantsWithoutRendering) {
  std::mt19937 rng(7);
  const TestModule tune = randomModule(rng);
  const auto reference = referenceEvents(tune, 44100);
  Harness h(buildModule(tune));
  for (int32_t position : {1, 20, 333, 1000}) {
    // Truncated to whole frames: 1 ms is 44 and 333 ms is 14685.
    const uint64_t target = uint64_t(position) * 44100 / 1000;
    // The harness is reused for each position, so lines of the previous pass must go; play itself
    // has to rewind the tune.
    h.lines.clear();
    play(*h.player, position);
    // Counts instants strictly before the target; one exactly on it is left for the first render.
    size_t sent = 0;
    while (sent < reference.size() && reference[sent].frame < target) ++sent;
    ASSERT_EQ(h.lines.size(), std::max<size_t>(sent, 1)) << position;
    // Seeking past the last instant finishes the tune inside play, which leaves nothing to render.
    if (sent == reference.size()) {
      EXPECT_EQ(h.player->state, PlayerState::Finished);
      EXPECT_FALSE(isPlaying(*h.player));
      continue;
    }
    EXPECT_TRUE(isPlaying(*h.player));
    EXPECT_EQ(h.player->framesToEvent, reference[sent].frame - target) << position;
    // From here on the render path places each instant at its frame less the target.
    std::vector<float> out(2 * 777);
    while (h.player->state == PlayerState::Playing) render(*h.player, out.data(), 777, false);
    ASSERT_EQ(h.lines.size(), reference.size());
    // The frames of lines sent by render count from the seek position, hence the target added
    // back.
    for (size_t i = sent; i < reference.size(); ++i)
      ASSERT_EQ(h.lines[i].frame + target, reference[i].frame) << position << " instant " << i;
  }
}

}  // namespace
}  // namespace orvo::test
