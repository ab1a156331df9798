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
void mend(SynthEngine& e, Unit& unit, Reset reset) {
  if (stateFinite(unit)) return;
  reset(unit);
  ++e.nonFiniteResets;
}

void guardVoice(SynthEngine& e, Voice& v) {
  for (int i = 0; i < kOscillatorsPerVoice; ++i) mend(e, v.osc[i], [i](Oscillator& o) { reset(o, i); });
  for (Filter& f : v.filter) mend(e, f, [](Filter& x) { reset(x); });
  mend(e, v.distortion, [](Distortion& x) { reset(x); });
  mend(e, v.dcBlocker, [](DcBlocker& x) { reset(x); });
  if (!isFinite(v.gain)) {
    v.gain = 0.0f;
    ++e.nonFiniteResets;
  }
}

void guardStrip(SynthEngine& e, Channel& ch) {
  mend(e, ch.dcBlocker1, [](DcBlocker& x) { reset(x); });
  mend(e, ch.compressor, [](Compressor& x) { reset(x); });
  mend(e, ch.bassBoost, [](BassBoost& x) { reset(x); });
  mend(e, ch.distortion, [](Distortion& x) { reset(x); });
  mend(e, ch.dcBlocker2, [](DcBlocker& x) { reset(x); });
  mend(e, ch.chorus, [](ModDelay& x) { reset(x); });
}

void guardMaster(SynthEngine& e) {
  mend(e, e.reverb, [](Reverb& x) { reset(x); });
  mend(e, e.globalDelay, [](ModDelay& x) { reset(x); });
  mend(e, e.masterDcBlocker, [](DcBlocker& x) { reset(x); });
  mend(e, e.masterCut, [](MasterCut& x) { reset(x); });
  mend(e, e.masterCompressor, [](Compressor& x) { reset(x); });
}

}  // namespace

void guardUnits(SynthEngine& e) {
  for (int v = 0; v < kVoiceCount; ++v) {
    if (e.voiceChannel[v] >= 0) guardVoice(e, e.voices[v]);
  }
  for (int c = 0; c < kChannelCount; ++c) {
    if (e.stripFault[c] == 0) continue;
    e.stripFault[c] = 0;
    guardStrip(e, e.channels[c]);
    if (c == kSpeechChannel) mend(e, e.speech, [](SpeechSynth& x) { resetRenderer(x); });
  }
}

void guardMasterUnits(SynthEngine& e) {
  if (e.masterFault != 0) {
    e.masterFault = 0;
    guardMaster(e);
  }
}

}  // namespace orvo
