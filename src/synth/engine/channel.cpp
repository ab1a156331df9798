#include "synth/engine/channel.h"

#include "synth/engine/engine_internal.h"
#include "synth/engine/patch.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {

constexpr float kBusScale = 0.6f;
constexpr float kPeakMeterDecay = 0.9999f;
constexpr int32_t kCompressorOffBit = 4;  // Compressor::mode bit 2

// dst += src * gain over n floats.
inline void mixInto(float* dst, const float* src, float gain, int n) {
  for (int i = 0; i < n; ++i) dst[i] = dst[i] + src[i] * gain;
}

// The part of the strip after the bass boost, in either order.
using TailFn = void (*)(Channel&, float*, int);

void tailDistortionFirst(Channel& ch, float* buf, int frames) {
  renderStereo(ch.distortion, buf, buf, frames);
  renderStereo(ch.dcBlocker2, buf, buf, frames);
  renderInPlace(ch.chorus, buf, frames);
}

void tailChorusFirst(Channel& ch, float* buf, int frames) {
  renderInPlace(ch.chorus, buf, frames);
  renderStereo(ch.distortion, buf, buf, frames);
  renderStereo(ch.dcBlocker2, buf, buf, frames);
}

constexpr TailFn kTail[2] = {tailDistortionFirst, tailChorusFirst};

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
  init(ch.distortion, rates);
  init(ch.chorus, chorusLeft, chorusRight, chorusMask, rates);
  init(ch.compressor);
  init(ch.bassBoost, rates);
  init(ch.dcBlocker1, rates);
  init(ch.dcBlocker2, rates);
}

void applyParams(Channel& ch, const float* q) {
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

int renderStrip(SynthEngine& e, int c, float* buf, float* levels, int frames) {
  Channel& ch = e.channels[c];
  const int n = 2 * frames;
  if (ch.auxAReturnGain != 0.0f) mixInto(buf, e.auxBusA, ch.auxAReturnGain, n);
  if (ch.auxBReturnGain != 0.0f) mixInto(buf, e.auxBusB, ch.auxBReturnGain, n);
  if (ch.effectOrder == 0 && (ch.compressor.mode & kCompressorOffBit) != 0 && (ch.bassBoost.amount & 0xFF) == 0 &&
      (ch.distortion.mode & (kDistortionModeCount - 1)) == static_cast<int>(DistortionMode::Off)) {
    // Nothing between the two DC blockers: run them together.
    renderStereoSerial(ch.dcBlocker1, ch.dcBlocker2, buf, frames);
    renderInPlace(ch.chorus, buf, frames);
  } else {
    renderStereo(ch.dcBlocker1, buf, buf, frames);
    render(ch.compressor, buf, frames, levels);
    render(ch.bassBoost, buf, frames);
    kTail[ch.effectOrder != 0](ch, buf, frames);
  }
  // The sends, the aux buses and the mix take only finite samples.
  const int bad = scrubNonFinite(buf, n);
  if (bad != 0) e.stripFault[c] = 1;
  return bad;
}

void mixChannel(SynthEngine& e, int c, const float* buf, int frames) {
  const Channel& ch = e.channels[c];
  const int n = 2 * frames;
  if (ch.reverbGain != 0.0f) {
    const float g = ch.reverbGain;
    for (int i = 0; i < frames; ++i) e.reverbBus[i] = e.reverbBus[i] + (buf[2 * i] + buf[2 * i + 1]) * g;
  }
  if (ch.delayGain != 0.0f) {
    const float g = ch.delayGain;
    for (int i = 0; i < frames; ++i) e.delayBus[i] = e.delayBus[i] + (buf[2 * i] + buf[2 * i + 1]) * g;
  }
  if (ch.auxAGain != 0.0f) mixInto(e.auxBusA, buf, ch.auxAGain, n);
  if (ch.auxBGain != 0.0f) mixInto(e.auxBusB, buf, ch.auxBGain, n);
  mixInto(e.mixBuffer, buf, ch.volume, n);
}

void updateMeter(int32_t meterMode, const float* stereo, int frames, float meter[2]) {
  if (meterMode == 0) {
    float l = meter[0];
    float r = meter[1];
    for (int i = 0; i < frames; ++i) {
      const float al = stereo[2 * i] < 0.0f ? -stereo[2 * i] : stereo[2 * i];
      const float ar = stereo[2 * i + 1] < 0.0f ? -stereo[2 * i + 1] : stereo[2 * i + 1];
      if (al > l) l = al;
      if (ar > r) r = ar;
      l = l * kPeakMeterDecay;
      r = r * kPeakMeterDecay;
    }
    meter[0] = l;
    meter[1] = r;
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
