#include "synth/effects/reverb.h"

#include <algorithm>
#include <cstring>

#include "synth/effects/reverb_lanes.h"
#include "synth/effects/reverb_products.h"
#include "synth/units/numeric.h"
#include "synth/units/quad.h"
#include "synth/units/simd.h"

namespace orvo {

namespace {

constexpr float kMaxOnePole = 1.0f;
constexpr float kBaseGains[6] = {0.96638459f, 0.95818639f, 0.95378393f, 0.95093316f, 0.99426007f, 0.99804473f};

}  // namespace

void init(Reverb& r, const SampleRateConstants& rates) {
  std::memset(&r, 0, sizeof r);
  r.rateFactor = rates.sampleRateFactor;
}

void reset(Reverb& r) {
  std::memset(r.positions, 0, sizeof r.positions);
  std::memset(r.combStates, 0, sizeof r.combStates);
  std::memset(r.lowCutStates, 0, sizeof r.lowCutStates);
  std::memset(r.lines, 0, sizeof r.lines);
}

bool stateFinite(const Reverb& r) {
  return allFinite(r.combStates, 8) && allFinite(r.lowCutStates, 2) && allFinite(r.lines, kReverbLineStorage);
}

bool writtenFinite(const Reverb& r, int frames) {
  if (!allFinite(r.combStates, 8) || !allFinite(r.lowCutStates, 2)) return false;
  // Each line's slot at its position is written once a frame: the slots
  // written are the last ones before the position, wrapping; and its guard,
  // which holds copies of the first slots from some time in the block.
  for (int k = 0; k < 12; ++k) {
    const float* line = r.lines + kReverbLineStarts.at[k];
    const int length = kReverbLineLengths[k];
    if (!writtenSlotsFinite(line, length, r.positions[k], frames) || !allFinite(line + length, kReverbLineGuard)) {
      return false;
    }
  }
  return true;
}

void set(Reverb& r, const float* params) {
  const float srf = r.rateFactor;
  const float t = 64.0f / (params[0] + 1.0f);
  const float exponent = t * t * srf;
  for (int k = 0; k < 6; ++k) r.gains[k] = power(kBaseGains[k], exponent);
  // The one-pole coefficients are bounded by their largest at 44,100 Hz: at
  // lower rates a damping near 2 would turn each comb's loop unstable.
  r.damping = std::min(params[1] / 128.0f * srf, kMaxOnePole);
  const float cut = params[2] / 128.0f;
  r.lowCut = std::min(cut * cut * cut * cut * srf, kMaxOnePole);
  r.inputGain = params[3] / 128.0f;
}

void render(Reverb& r, const float* bus, float* mix, int frames) {
  // The test after the block sees only this block's arithmetic.
  ReverbProduct mul;
  mul.start();
  const float inputGain = r.inputGain;
  void (*network)(Reverb&, const float*, float*, int, ReverbProduct&) = sse2::renderNetwork;
#if defined(ORVO_SIMD_WIDE)
  switch (simdWidth()) {
    case SimdWidth::Avx512: network = avx512::renderNetwork; break;
    case SimdWidth::Avx2: network = avx2::renderNetwork; break;
    default: break;
  }
#endif
  float x[maxBlockFrames];
  const Quad inputGains = Quad{inputGain, inputGain, inputGain, inputGain};
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, maxBlockFrames);
    int i = 0;
    for (; i + 4 <= n; i += 4) storeQuad(x + i, mul(loadQuad(bus + done + i), inputGains) + denormalOffset);
    for (; i < n; ++i) x[i] = mul(bus[done + i], inputGain) + denormalOffset;
    network(r, x, mix + 2 * done, n, mul);
    done += n;
  }
  // A tail decaying through values too small for single precision is cut
  // off; the next block starts from silence.
  if (mul.underflowed()) reset(r);
}

}  // namespace orvo
