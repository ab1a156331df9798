/*
 * Holds the modulated delay's setup, its finite checks and its two renders, one in place on stereo
 * frames and one from a mono bus into a mix. init has to come first, as everything else works on
 * the rings it attaches. A render copies the state into a ModDelaySweep, advances it by vector
 * groups and single samples in turn, then stores the position and phase for the next block.
 */
#include "synth/effects/mod_delay.h"

#include <algorithm>
#include <cmath>

#include "synth/effects/mod_delay_lanes.h"
#include "synth/units/constants.h"
#include "synth/units/numeric.h"

#if defined(ORVO_SIMD_WIDE)
#include "synth/units/simd.h"
#endif

namespace orvo {

void init(ModDelay& d, float* left, float* right, int32_t mask, const SampleRateConstants& rates) {
  d.bufferLeft = left;
  d.bufferRight = right;
  d.mask = mask;
  d.delayLeft = 0;
  d.delayRight = 0;
  d.lfoRate = 0;
  d.lfoPhaseOffset = 0;
  d.modDepth = 0;
  d.feedback = 0.0f;
  d.dryGain = 0.0f;
  d.wetGain = 0.0f;
  d.rateFactor = rates.sampleRateFactor;
  // Needs the rings and mask set above; it also gives the write position and phase their first
  // values.
  reset(d);
}

void reset(ModDelay& d) {
  std::fill(d.bufferLeft, d.bufferLeft + d.mask + 1, 0.0f);
  std::fill(d.bufferRight, d.bufferRight + d.mask + 1, 0.0f);
  d.writePos = 0;
  d.lfoPhase = 0;
}

bool stateFinite(const ModDelay& d) {
  return allFinite(d.bufferLeft, d.mask + 1) && allFinite(d.bufferRight, d.mask + 1);
}

bool writtenFinite(const ModDelay& d, int frames) {
  if (floatToBits(d.wetGain) == 0) return true;
  // A frame writes the slot at the position of each ring, then moves on.
  const int length = d.mask + 1;
  return writtenSlotsFinite(d.bufferLeft, length, d.writePos, frames) &&
         writtenSlotsFinite(d.bufferRight, length, d.writePos, frames);
}

void set(ModDelay& d, const float* params) {
  // An amount exactly at the centre gives +0, the bypass pattern; below it the delayed signal is
  // mixed in inverted.
  d.wetGain = (params[0] - paramCentre) / paramCentre;
  d.dryGain = 1.0f - std::abs(d.wetGain);
  d.feedback = (params[1] - paramCentre) / paramCentre;
  // The base delays span the ring less the room the sweep needs.
  const float span = static_cast<float>(d.mask - kModDelayFreeSpan) / 128.0f;
  d.delayLeft = roundToInt(params[2] * span);
  d.delayRight = roundToInt(params[3] * span);
  // The factor keeps the sweep's speed the same at every sample rate: at 88200 Hz it is 0.5,
  // halving the step.
  d.lfoRate = roundToPhase(1973915.5f * frequencyCurve(params[4] / 128.0f) * d.rateFactor);
  d.modDepth = roundToInt(params[5] / 128.0f * static_cast<float>(kModDelayMaxDepth));
  // 32 above the centre gives 0.25 * 2^31 = 2^29, doubled to 2^30, a quarter of a cycle.
  d.lfoPhaseOffset = 2u * roundToPhase((params[6] - paramCentre) / 128.0f * 2147483648.0f);
}

namespace {

// The widths' groups: the chorus's and the delay's, and the samples of one.
struct SweepGroups {
  int (*chorus)(ModDelaySweep&, float*, int);
  int (*delay)(ModDelaySweep&, const float*, float*, int);
  int width;
};

SweepGroups sweepGroups() {
#if defined(ORVO_SIMD_WIDE)
  switch (simdWidth()) {
    case SimdWidth::Avx512: return {avx512::chorusLanes, avx512::delayLanes, avx512::lanesWide()};
    case SimdWidth::Avx2: return {avx2::chorusLanes, avx2::delayLanes, avx2::lanesWide()};
    default: break;
  }
#endif
  return {sse2::chorusLanes, sse2::delayLanes, sse2::lanesWide()};
}

// The width's groups while they can run, then one group's worth of samples
// one at a time (one(i): sample i alone), and so on.
template <class Groups, class One>
void sweep(int frames, int width, Groups groups, One one) {
  for (int i = 0; i < frames;) {
    // May return 0, so the single samples below guarantee progress. With width 8 and five slots
    // left before the ring's end, groups stop; eight single samples wrap the position to slot 3,
    // where groups can resume.
    i += groups(i);
    const int end = std::min(frames, i + width);
    for (; i < end; ++i) one(i);
  }
}

}  // namespace

void renderInPlace(ModDelay& d, float* stereo, int frames) {
  if (floatToBits(d.wetGain) == 0) return;
  ModDelaySweep s(d);
  const SweepGroups g = sweepGroups();
  // Both callbacks advance the same s, so each picks up where the other stopped.
  sweep(
      frames, g.width, [&](int i) { return g.chorus(s, stereo + 2 * i, frames - i); },
      [&](int i) { s.chorus(stereo + 2 * i); });
  s.store(d);
}

void renderFromBus(ModDelay& d, const float* bus, float* mix, int frames) {
  if (floatToBits(d.wetGain) == 0) return;
  ModDelaySweep s(d);
  const SweepGroups g = sweepGroups();
  const float wet = d.wetGain;
  sweep(
      frames, g.width, [&](int i) { return g.delay(s, bus + i, mix + 2 * i, frames - i); },
      [&](int i) {
        const float x = bus[i] + denormalOffset;
        float dL, dR;
        s.step(x, x, dL, dR);
        // Only the delayed signal is added; the dry gain plays no part here.
        mix[2 * i] += wet * dL;
        mix[2 * i + 1] += wet * dR;
      });
  s.store(d);
}

}  // namespace orvo
