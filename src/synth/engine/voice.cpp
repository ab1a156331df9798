#include "synth/engine/voice.h"

#include <cmath>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {

constexpr int kRoutingSingle = 0;
constexpr int kRoutingParallel = 2;

}  // namespace

void init(Voice& v) {
  for (int i = 0; i < kOscillatorsPerVoice; ++i) init(v.osc[i], i);
  init(v.env[0]);
  init(v.env[1]);
  init(v.filter[0]);
  init(v.filter[1]);
  init(v.lfo[0]);
  init(v.lfo[1]);
  init(v.distortion);
  init(v.dcBlocker);
}

void applyParams(Voice& v, const float* p) {
  v.noteOffset = p[1] - paramCentre;
  const float oscNote = static_cast<float>(v.note) + v.noteOffset;
  for (Oscillator& o : v.osc) o.note = oscNote;
  v.routing = roundToInt(p[26]);
  v.syncMode = roundToInt(p[58]);
  // Equal-power pan.
  const float x = p[0] * paramScale;
  v.panLeft = std::sqrt(1.0f - x);
  v.panRight = std::sqrt(x);
  const float d = p[27] - paramCentre;
  const float f = d / 64.0f;
  if (roundToInt(d) >= 0) {
    v.filter1Level = 1.0f - f;
    v.filter2Level = 1.0f;
  } else {
    v.filter1Level = 1.0f;
    v.filter2Level = 1.0f + f;
  }
  set(v.osc[0], p + 2);
  set(v.osc[1], p + 8);
  set(v.osc[2], p + 14);
  set(v.env[0], p + 32);
  set(v.env[1], p + 38);
  set(v.filter[0], p + 20);
  set(v.filter[1], p + 23);
  set(v.lfo[0], p + 44);
  set(v.lfo[1], p + 51);
  set(v.distortion, p + 28);
}

void noteOn(Voice& v, int note, int velocity) {
  v.note = note;
  const float oscNote = static_cast<float>(note) + v.noteOffset;
  for (Oscillator& o : v.osc) o.note = oscNote;
  v.velocity = static_cast<float>(velocity);
  v.gate = 1;
  // The levels stay: a retriggered envelope rises from where it was.
  v.env[0].state = EnvelopeState::Attack;
  v.env[1].state = EnvelopeState::Attack;
  if (v.syncMode != 0) {
    for (Oscillator& o : v.osc) o.phase = 0;
  }
  if (v.syncMode == 2) {
    v.env[0].level = 0.0f;
    v.env[1].level = 0.0f;
    v.gain = 0.0f;
    for (int i = 0; i < kOscillatorsPerVoice; ++i) init(v.osc[i], i);
    init(v.filter[0]);
    init(v.filter[1]);
    init(v.distortion);
  }
  for (Oscillator& o : v.osc) updatePitch(o);
  noteOn(v.lfo[0]);
  noteOn(v.lfo[1]);
  init(v.dcBlocker);
}

void noteOff(Voice& v) { v.gate = 0; }

void tick(Voice& v) {
  tick(v.env[0], v.gate);
  tick(v.env[1], v.gate);
  tick(v.lfo[0]);
  tick(v.lfo[1]);
  v.gainStep = (v.env[0].output * paramScale - v.gain) * sampleRateConstants.inverseBlockLength;
}

void render(Voice& v, const VoiceBuffers& b, float* channelBuffer, int frames) {
  float* buf = b.voiceBuffer;
  for (int i = 0; i < frames; ++i) buf[i] = 0.0f;
  for (Oscillator& o : v.osc) render(o, buf, frames, b.auxBusA, b.auxBusB);

  if (v.routing == kRoutingParallel) {
    float* buf2 = b.voiceBuffer2;
    render(v.filter[1], buf, buf2, frames);
    render(v.filter[0], buf, buf, frames);
    const float l1 = v.filter1Level;
    const float l2 = v.filter2Level;
    for (int i = 0; i < frames; ++i) buf[i] = buf[i] * l1 + buf2[i] * l2;
  } else if (v.routing == kRoutingSingle) {
    render(v.filter[0], buf, buf, frames);
  } else {
    render(v.filter[0], buf, buf, frames);
    render(v.filter[1], buf, buf, frames);
  }
  renderMono(v.distortion, buf, buf, frames);
  renderMono(v.dcBlocker, buf, buf, frames);

  // Gain ramps linearly across the block; each sample uses the gain before its step.
  float gain = v.gain;
  const float step = v.gainStep;
  const float pl = v.panLeft;
  const float pr = v.panRight;
  for (int i = 0; i < frames; ++i) {
    const float s = buf[i] * gain;
    gain = gain + step;
    channelBuffer[2 * i] = channelBuffer[2 * i] + (s * pl + denormalOffset);
    channelBuffer[2 * i + 1] = channelBuffer[2 * i + 1] + (s * pr + denormalOffset);
  }
  v.gain = gain;
}

}  // namespace orvo
