// The non-finite guard. Where the arithmetic as defined gives Inf or NaN the
// render sets the sample to 0 (synth_engine.cpp, channel.cpp); here, at the
// start of the next block, every unit whose running state has become
// non-finite is reset, so that one fault does not silence the rest of the
// piece. Finite state is never touched, so the bits elsewhere stay the same.
#include "synth/engine/engine_internal.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {

template <class Unit, class Reset>
void mend(uint32_t& resets, Unit& unit, Reset reset) {
  if (stateFinite(unit)) return;
  reset(unit);
  ++resets;
}

}  // namespace

uint32_t mendMaster(SynthEngine& e, bool reverb, bool delay) {
  uint32_t n = 0;
  if (reverb) mend(n, e.reverb, [](Reverb& x) { reset(x); });
  if (delay) mend(n, e.globalDelay, [](ModDelay& x) { reset(x); });
  mend(n, e.masterDcBlocker, [](DcBlocker& x) { reset(x); });
  mend(n, e.masterCut, [](MasterCut& x) { reset(x); });
  mend(n, e.masterCompressor, [](Compressor& x) { reset(x); });
  return n;
}

uint32_t mendVoice(Voice& v) {
  uint32_t n = 0;
  for (int i = 0; i < kOscillatorsPerVoice; ++i) mend(n, v.osc[i], [i](Oscillator& o) { reset(o, i); });
  for (Filter& f : v.filter) mend(n, f, [](Filter& x) { reset(x); });
  mend(n, v.distortion, [](Distortion& x) { reset(x); });
  mend(n, v.dcBlocker, [](DcBlocker& x) { reset(x); });
  return n;
}

uint32_t mendStrip(SynthEngine& e, int c) {
  uint32_t n = 0;
  Channel& ch = e.channels[c];
  mend(n, ch.dcBlocker1, [](DcBlocker& x) { reset(x); });
  mend(n, ch.compressor, [](Compressor& x) { reset(x); });
  mend(n, ch.bassBoost, [](BassBoost& x) { reset(x); });
  mend(n, ch.distortion, [](Distortion& x) { reset(x); });
  mend(n, ch.dcBlocker2, [](DcBlocker& x) { reset(x); });
  mend(n, ch.chorus, [](ModDelay& x) { reset(x); });
  if (c == kSpeechChannel) mend(n, e.speech, [](SpeechSynth& x) { resetRenderer(x); });
  return n;
}

void guardUnits(SynthEngine& e) {
  for (int v = 0; v < kVoiceCount; ++v) {
    if (e.voiceChannel[v] < 0) continue;
    Voice& voice = e.voices[v];
    e.nonFiniteResets += mendVoice(voice);
    if (!isFinite(voice.gain)) {
      voice.gain = 0.0f;
      ++e.nonFiniteResets;
    }
  }
  for (int c = 0; c < kChannelCount; ++c) {
    if (e.stripFault[c] == 0) continue;
    e.stripFault[c] = 0;
    e.nonFiniteResets += mendStrip(e, c);
  }
}

void guardMasterUnits(SynthEngine& e) {
  if (e.masterFault != 0) {
    e.masterFault = 0;
    e.nonFiniteResets += mendMaster(e, true, true);
  }
}

}  // namespace orvo
