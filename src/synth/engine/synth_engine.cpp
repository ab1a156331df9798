// Placeholder: filled in with the engine.
#include "synth/engine/synth_engine.h"

#include <cstring>

#include "synth/units/numeric.h"

namespace orvo {
void init(SynthEngine* e, const uint8_t* patchMap, int32_t sampleRate) {
  std::memset(static_cast<void*>(e), 0, sizeof *e);
  e->patchMap = patchMap;
  e->sampleRate = sampleRate;
  initSampleRateConstants(sampleRate);
}
void setGlobals(SynthEngine*, const uint8_t*) {}
void processEvents(SynthEngine*, const uint8_t*) {}
void render(SynthEngine*, float* out, uint32_t frames, float* right, bool add) {
  if (add) return;
  if (right) {
    std::memset(out, 0, frames * sizeof(float));
    std::memset(right, 0, frames * sizeof(float));
  } else {
    std::memset(out, 0, frames * 2 * sizeof(float));
  }
}
SpeechSynth* speechInstance(SynthEngine* e) { return &e->speech; }
void setMeterMode(SynthEngine* e, int32_t mode) { e->meterMode = mode; }
void getChannelMeter(const SynthEngine* e, int c, float* l, float* r) { *l = e->channelMeters[c][0]; *r = e->channelMeters[c][1]; }
void getMainMeter(const SynthEngine* e, float* l, float* r) { *l = e->mainMeter[0]; *r = e->mainMeter[1]; }
void getVoiceCounts(const SynthEngine*, int32_t counts[kChannelCount + 1]) { for (int i = 0; i <= kChannelCount; ++i) counts[i] = 0; }
void getPrograms(const SynthEngine* e, int32_t programs[kChannelCount]) { for (int i = 0; i < kChannelCount; ++i) programs[i] = e->channelControls[i].bytes[0]; }
size_t instanceSize() { return sizeof(SynthEngine); }
int32_t getBlockLength(const SynthEngine*) { return sampleRateConstants.blockLength; }
}  // namespace orvo
