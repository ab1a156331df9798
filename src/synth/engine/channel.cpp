#include "synth/engine/channel.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "synth/engine/engine_internal.h"
#include "synth/engine/patch.h"
#include "synth/units/numeric.h"
#include "synth/units/quad.h"
#include "synth/units/stereo_pair.h"

#include "synth/engine/channel_lanes.h"

#if defined(ORVO_SIMD_WIDE)
#include "synth/units/simd.h"
#endif

namespace orvo {

namespace {

constexpr float kBusScale = 0.6f;
constexpr float kPeakMeterDecay = 0.9999f;

// dst += src * gain over n floats.
inline void mixInto(float* dst, const float* src, float gain, int n) {
  for (int i = 0; i < n; ++i) dst[i] = dst[i] + src[i] * gain;
}

#ifndef ORVO_SEPARATE_CHAINS
// Units in one loop: the DC blockers' recursions are long chains of
// dependent operations, and the units after them fill the time they leave.
// Each sample sees the arithmetic of the units' renders in turn. The chorus
// runs apart, four samples at a time.

// The first DC blocker (unless it has run already), the compressor (Mode:
// its mode AND 3, or -1 off), the bass boost and, with Second (where the
// distortion is off and the chorus comes last), the second DC blocker.
// Where the first blocker has run already, the compressor runs four frames
// at a time in stages (compressFrames), with the bass boost and the second
// blocker after it.
template <int32_t Mode, bool Second>
void frontAfterBlocker(Channel& ch, float* buf, int frames) {
  DcBlockerPass dc2(ch.dcBlocker2);
  const auto second = [&](StereoPair x) {
    if constexpr (Second) x = dc2.step(x);
    return x;
  };
  const auto input = [buf](int i) { return loadPair(buf + 2 * i); };
  if (boostOn(ch.bassBoost)) {
    BassBoostPass boost(ch.bassBoost);
    compressFrames<Mode>(ch.compressor, buf, frames, input, [&](StereoPair x) { return second(boost.step(x)); });
    boost.store(ch.bassBoost);
  } else {
    compressFrames<Mode>(ch.compressor, buf, frames, input, second);
  }
  if constexpr (Second) dc2.store(ch.dcBlocker2);
}

template <int32_t Mode, bool Blocker, bool Second>
void frontOfStrip(Channel& ch, float* buf, int frames) {
  if constexpr (!Blocker && Mode >= 0) {
    frontAfterBlocker<Mode, Second>(ch, buf, frames);
    return;
  }
  DcBlockerPass dc(ch.dcBlocker1), dc2(ch.dcBlocker2);
  CompressorPass<(Mode < 0 ? 0 : Mode)> comp(ch.compressor);
  BassBoostPass boost(ch.bassBoost);
  const bool boosting = boostOn(ch.bassBoost);
  if (!Blocker && !Second && Mode < 0 && !boosting) return;
  for (int i = 0; i < frames; ++i) {
    StereoPair x = loadPair(buf + 2 * i);
    if constexpr (Blocker) x = dc.step(x);
    if constexpr (Mode >= 0) x = comp.step(x);
    if (boosting) x = boost.step(x);
    if constexpr (Second) x = dc2.step(x);
    storePair(buf + 2 * i, x);
  }
  if constexpr (Blocker) dc.store(ch.dcBlocker1);
  if constexpr (Mode >= 0) comp.store(ch.compressor);
  if (boosting) boost.store(ch.bassBoost);
  if constexpr (Second) dc2.store(ch.dcBlocker2);
}

using FrontFn = void (*)(Channel&, float*, int);
template <bool Blocker, bool Second>
constexpr std::array<FrontFn, 5> kFronts = {frontOfStrip<-1, Blocker, Second>, frontOfStrip<0, Blocker, Second>,
                                            frontOfStrip<1, Blocker, Second>, frontOfStrip<2, Blocker, Second>,
                                            frontOfStrip<3, Blocker, Second>};

void frontOf(Channel& ch, float* buf, int frames, bool blocker = true, bool second = false) {
  const int comp = (ch.compressor.mode & kCompressorModeOff) != 0 ? 0 : 1 + (ch.compressor.mode & 3);
  if (second) {
    kFronts<false, true>[comp](ch, buf, frames);
  } else {
    (blocker ? kFronts<true, false> : kFronts<false, false>)[comp](ch, buf, frames);
  }
}

#endif

// The part of the strip after the bass boost, in either order.
using TailFn = void (*)(Channel&, float*, int);

// The distortion and then the second DC blocker.
void distortAndBlock(Channel& ch, float* buf, int frames) {
#ifdef ORVO_SEPARATE_CHAINS
  renderStereo(ch.distortion, buf, buf, frames);
  renderStereo(ch.dcBlocker2, buf, buf, frames);
#else
  // A few frames at a time, so that the blocker's recursion on some frames
  // runs beside the distortion of the next ones.
  constexpr int kPiece = 8;
  DcBlockerPass dc(ch.dcBlocker2);
  for (int i = 0; i < frames; i += kPiece) {
    const int end = std::min(frames, i + kPiece);
    renderStereo(ch.distortion, buf + 2 * i, buf + 2 * i, end - i);
    for (int j = i; j < end; ++j) storePair(buf + 2 * j, dc.step(loadPair(buf + 2 * j)));
  }
  dc.store(ch.dcBlocker2);
#endif
}

void tailDistortionFirst(Channel& ch, float* buf, int frames) {
  distortAndBlock(ch, buf, frames);
  renderInPlace(ch.chorus, buf, frames);
}

void tailChorusFirst(Channel& ch, float* buf, int frames) {
  renderInPlace(ch.chorus, buf, frames);
  distortAndBlock(ch, buf, frames);
}

constexpr TailFn kTail[2] = {tailDistortionFirst, tailChorusFirst};

bool distortionOff(const Channel& ch) {
  return (ch.distortion.mode & (kDistortionModeCount - 1)) == static_cast<int>(DistortionMode::Off);
}

// Nothing between the two DC blockers: the strip is the two of them and the
// chorus.
bool blockersAndChorus(const Channel& ch) {
  return ch.effectOrder == 0 && (ch.compressor.mode & kCompressorModeOff) != 0 && !boostOn(ch.bassBoost) &&
         distortionOff(ch);
}

#ifndef ORVO_SEPARATE_CHAINS
// Blockers gathered from several channels, run eight channels at a time.
struct BlockerGroup {
  DcBlocker* first[kChannelCount];
  DcBlocker* second[kChannelCount];
  float* bufs[kChannelCount];
  int count = 0;

  void add(DcBlocker* a, DcBlocker* b, float* buf) {
    first[count] = a;
    second[count] = b;
    bufs[count++] = buf;
  }
  // Eight channels at a time, a vector of pairs of channels at a time, at
  // the width in use.
  void run(bool serial, int frames) const {
    for (int k = 0; k < count; k += kStripLanes) {
      const int n = count - k < kStripLanes ? count - k : kStripLanes;
#if defined(ORVO_SIMD_WIDE)
      switch (simdWidth()) {
        case SimdWidth::Avx512: avx512::blockersSideBySide(serial, first + k, second + k, bufs + k, n, frames); continue;
        case SimdWidth::Avx2: avx2::blockersSideBySide(serial, first + k, second + k, bufs + k, n, frames); continue;
        default: break;
      }
#endif
      sse2::blockersSideBySide(serial, first + k, second + k, bufs + k, n, frames);
    }
  }
};
#endif

void addAuxReturns(SynthEngine& e, const Channel& ch, float* buf, int n) {
  if (ch.auxAReturnGain != 0.0f) mixInto(buf, e.auxBusA, ch.auxAReturnGain, n);
  if (ch.auxBReturnGain != 0.0f) mixInto(buf, e.auxBusB, ch.auxBReturnGain, n);
}

// The sends, the aux buses and the mix take only finite samples.
int scrubStrip(SynthEngine& e, int c, float* buf, int n) {
  const int bad = scrubSamples(buf, n);
  if (bad != 0) e.stripFault[c] = 1;
  return bad;
}

// The strip after the aux returns.
void renderUnits(Channel& ch, float* buf, int frames) {
  if (blockersAndChorus(ch)) {
    // Nothing between the two DC blockers: run them together.
    renderStereoSerial(ch.dcBlocker1, ch.dcBlocker2, buf, frames);
    renderInPlace(ch.chorus, buf, frames);
  } else {
#ifdef ORVO_SEPARATE_CHAINS
    renderStereo(ch.dcBlocker1, buf, buf, frames);
    render(ch.compressor, buf, frames);
    render(ch.bassBoost, buf, frames);
#else
    frontOf(ch, buf, frames);
#endif
    kTail[ch.effectOrder != 0](ch, buf, frames);
  }
}

}  // namespace

void init(Channel& ch, float* chorusLeft, float* chorusRight, int32_t chorusMask,
          const SampleRateConstants& rates) {
  ch.volume = 0.0f;
  ch.reverbGain = 0.0f;
  ch.delayGain = 0.0f;
  ch.auxAGain = 0.0f;
  ch.auxBGain = 0.0f;
  ch.auxAReturnGain = 0.0f;
  ch.auxBReturnGain = 0.0f;
  ch.effectOrder = 0;
  ch.applied = false;
  std::memset(ch.appliedParams, 0, sizeof ch.appliedParams);
  init(ch.distortion, rates);
  init(ch.chorus, chorusLeft, chorusRight, chorusMask, rates);
  init(ch.compressor);
  init(ch.bassBoost, rates);
  init(ch.dcBlocker1, rates);
  init(ch.dcBlocker2, rates);
}

void applyParams(Channel& ch, const float* q) {
  if (ch.applied && std::memcmp(ch.appliedParams, q, sizeof ch.appliedParams) == 0) return;
  ch.applied = true;
  std::memcpy(ch.appliedParams, q, sizeof ch.appliedParams);
  ch.auxAReturnGain = q[param::auxAReturn] * paramScale;
  ch.auxBReturnGain = q[param::auxBReturn] * paramScale;
  ch.auxAGain = q[param::auxASend] * paramScale * kBusScale;
  ch.auxBGain = q[param::auxBSend] * paramScale * kBusScale;
  ch.volume = q[param::chanVolume] * paramScale * kBusScale;
  // Reverb and delay sends follow the channel volume; the aux sends do not.
  ch.reverbGain = q[param::reverbSend] * paramScale * kBusScale * ch.volume;
  ch.delayGain = q[param::delaySend] * paramScale * kBusScale * ch.volume;
  ch.effectOrder = roundToInt(q[param::fxOrder]);
  set(ch.distortion, q + param::chanDistMode);
  set(ch.chorus, q + param::chorusAmount);
  set(ch.compressor, q + param::compMode);
  set(ch.bassBoost, q[param::boost]);
}

void updateChannel(SynthEngine& e, int c) {
  float* q = e.channelParams[c];
  modulate(e, channelPatch(e, c), e.lastVoice[c], c, kFirstChannelDestination, kChannelParamCount, q);
  applyParams(e.channels[c], q);
}

int renderStrip(SynthEngine& e, int c, float* buf, int frames) {
  Channel& ch = e.channels[c];
  addAuxReturns(e, ch, buf, 2 * frames);
  renderUnits(ch, buf, frames);
  return scrubStrip(e, c, buf, 2 * frames);
}

void renderStrips(SynthEngine& e, const int* channels, int count, int frames, int* bad) {
#ifdef ORVO_SEPARATE_CHAINS
  for (int i = 0; i < count; ++i) bad[i] = renderStrip(e, channels[i], e.channelBuffers[channels[i]], frames);
#else
  // The aux returns; the first DC blockers (and the second ones where
  // nothing is between the two) of eight channels at a time; each strip up to
  // its second blocker, channel by channel; the second blockers eight at a
  // time; the choruses that follow them. A channel that would be alone in its
  // eight runs as renderStrip has it, its front units fused into one loop.
  bool whole[kChannelCount] = {};      // the whole strip alone
  bool lastAlone[kChannelCount] = {};  // from the second blocker on alone
  BlockerGroup firsts, seconds;
  const int lone = count % kStripLanes == 1 ? count - 1 : -1;
  for (int i = 0; i < count; ++i) {
    Channel& ch = e.channels[channels[i]];
    float* buf = e.channelBuffers[channels[i]];
    addAuxReturns(e, ch, buf, 2 * frames);
    if (i == lone) {
      whole[i] = true;
      continue;
    }
    firsts.add(&ch.dcBlocker1, blockersAndChorus(ch) ? &ch.dcBlocker2 : nullptr, buf);
  }
  firsts.run(true, frames);
  // A strip that would be alone with its second blocker runs it in the loop
  // of its compressor and boost where nothing comes between.
  int last = -1, tailsAhead = 0;
  for (int i = 0; i < count; ++i) {
    if (whole[i] || blockersAndChorus(e.channels[channels[i]])) continue;
    last = i;
    ++tailsAhead;
  }
  if (tailsAhead % kStripLanes == 1) {
    const Channel& ch = e.channels[channels[last]];
    if (ch.effectOrder != 0 || !distortionOff(ch)) last = -1;
  } else {
    last = -1;
  }
  int tails[kChannelCount];
  int tailCount = 0;
  for (int i = 0; i < count; ++i) {
    Channel& ch = e.channels[channels[i]];
    float* buf = e.channelBuffers[channels[i]];
    if (whole[i]) {
      renderUnits(ch, buf, frames);
      continue;
    }
    if (blockersAndChorus(ch)) continue;
    if (i == last) {
      frontOf(ch, buf, frames, false, true);
      continue;
    }
    frontOf(ch, buf, frames, false);
    if (ch.effectOrder != 0) renderInPlace(ch.chorus, buf, frames);
    tails[tailCount++] = i;
  }
  // A strip that would be alone with its second blocker runs it in the loop
  // of its distortion.
  if (tailCount % kStripLanes == 1) lastAlone[tails[--tailCount]] = true;
  for (int t = 0; t < tailCount; ++t) {
    const int c = channels[tails[t]];
    renderStereo(e.channels[c].distortion, e.channelBuffers[c], e.channelBuffers[c], frames);
    seconds.add(&e.channels[c].dcBlocker2, nullptr, e.channelBuffers[c]);
  }
  seconds.run(false, frames);
  for (int i = 0; i < count; ++i) {
    const int c = channels[i];
    Channel& ch = e.channels[c];
    float* buf = e.channelBuffers[c];
    if (lastAlone[i]) distortAndBlock(ch, buf, frames);
    if (!whole[i] && ch.effectOrder == 0) renderInPlace(ch.chorus, buf, frames);
    bad[i] = scrubStrip(e, c, buf, 2 * frames);
  }
#endif
}

int scrubSamples(float* p, int n) {
#if defined(ORVO_SIMD_WIDE)
  switch (simdWidth()) {
    case SimdWidth::Avx512: return avx512::allFiniteLanes(p, n) ? 0 : scrubNonFinite(p, n);
    case SimdWidth::Avx2: return avx2::allFiniteLanes(p, n) ? 0 : scrubNonFinite(p, n);
    default: break;
  }
#endif
  return scrubNonFinite(p, n);
}

void addVoiceOutputs(float* buf, const float* const* outputs, int count, int n) {
  // Whole vectors, the sums in registers across the outputs; the rest alone.
  int j;
#if defined(ORVO_SIMD_WIDE)
  switch (simdWidth()) {
    case SimdWidth::Avx512: j = avx512::addVoiceOutputsLanes(buf, outputs, count, n); break;
    case SimdWidth::Avx2: j = avx2::addVoiceOutputsLanes(buf, outputs, count, n); break;
    default: j = sse2::addVoiceOutputsLanes(buf, outputs, count, n); break;
  }
#else
  j = sse2::addVoiceOutputsLanes(buf, outputs, count, n);
#endif
  for (; j < n; ++j) {
    float a = buf[j];
    for (int k = 0; k < count; ++k) a = a + outputs[k][j];
    buf[j] = a;
  }
}

void mixStrips(const StripMix* strips, int count, float* mix, float* reverbBus, float* delayBus, int frames) {
  int i;
#if defined(ORVO_SIMD_WIDE)
  switch (simdWidth()) {
    case SimdWidth::Avx512: i = avx512::mixStripsLanes(strips, count, mix, reverbBus, delayBus, frames); break;
    case SimdWidth::Avx2: i = avx2::mixStripsLanes(strips, count, mix, reverbBus, delayBus, frames); break;
    default: i = sse2::mixStripsLanes(strips, count, mix, reverbBus, delayBus, frames); break;
  }
#else
  i = sse2::mixStripsLanes(strips, count, mix, reverbBus, delayBus, frames);
#endif
  for (; i < frames; ++i) {
    for (int k = 0; k < count; ++k) {
      const StripMix& s = strips[k];
      mix[2 * i] = mix[2 * i] + s.buf[2 * i] * s.volume;
      mix[2 * i + 1] = mix[2 * i + 1] + s.buf[2 * i + 1] * s.volume;
      const float sum = s.buf[2 * i] + s.buf[2 * i + 1];
      if (s.reverb != 0.0f) reverbBus[i] = reverbBus[i] + sum * s.reverb;
      if (s.delay != 0.0f) delayBus[i] = delayBus[i] + sum * s.delay;
    }
  }
}

void mixChannels(SynthEngine& e, const int* channels, int count, int frames) {
  StripMix strips[kChannelCount];
  for (int i = 0; i < count; ++i) {
    const Channel& ch = e.channels[channels[i]];
    const float* buf = e.channelBuffers[channels[i]];
    if (ch.auxAGain != 0.0f) mixInto(e.auxBusA, buf, ch.auxAGain, 2 * frames);
    if (ch.auxBGain != 0.0f) mixInto(e.auxBusB, buf, ch.auxBGain, 2 * frames);
    strips[i] = {buf, ch.volume, ch.reverbGain, ch.delayGain};
  }
  mixStrips(strips, count, e.mixBuffer, e.reverbBus, e.delayBus, frames);
}

void updateMeter(int32_t meterMode, const float* stereo, int frames, float meter[2]) {
  if (meterMode == 0) {
    // l = max(l, |x|) d per side, with d > 0. Rounding keeps order, so
    // max(l, a) d = max(l d, a d) exactly, and four steps are
    // max((((l d) d) d) d, c) with c the inputs' part: the maxima leave the
    // recursion, which keeps four products and one maximum per four frames.
    // A level replaces the held one only when greater, as in the plain step.
    const StereoPair d = pairOf(kPeakMeterDecay);
    const auto level = [&](int i) {
      const StereoPair x = loadPair(stereo + 2 * i);
      return selectPair(x < 0.0f, -x, x) * d;
    };
    const auto greater = [](StereoPair held, StereoPair v) { return selectPair(v > held, v, held); };
    StereoPair l = {meter[0], meter[1]};
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
      StereoPair c = level(i) * d;
      c = greater(c, level(i + 1)) * d;
      c = greater(c, level(i + 2)) * d;
      c = greater(c, level(i + 3));
      l = greater((((l * d) * d) * d) * d, c);
    }
    for (; i < frames; ++i) l = greater(l * d, level(i));
    meter[0] = l[0];
    meter[1] = l[1];
  } else {
    float l = 0.0f;
    float r = 0.0f;
    for (int i = 0; i < frames; ++i) {
      l = l + stereo[2 * i] * stereo[2 * i];
      r = r + stereo[2 * i + 1] * stereo[2 * i + 1];
    }
    meter[0] = l / static_cast<float>(frames);
    meter[1] = r / static_cast<float>(frames);
  }
}

}  // namespace orvo
