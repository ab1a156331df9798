// Compressor: feed-forward, look-ahead; level in units of the threshold,
// target gain 1 / (1 + (level - 1) ratio) above it, attack/release smoothing,
// out = delayed(x / threshold) * outGain * gain.
#pragma once

#include <cstdint>

#include "synth/units/constants.h"

namespace orvo {

struct Compressor {
  int32_t mode;      // bit 0 RMS, bit 1 stereo, bit 2 off
  int32_t lastMode;
  float invThreshold;
  float ratio;
  float outGain;
  float attack;
  float release;
  int32_t lookahead;
  int32_t delayPos;
  float gainLeft;
  float gainRight;
  float peakLeft;
  float peakRight;
  int32_t rmsPos;
  float rmsSumLeft;
  float rmsSumRight;
  float delayLine[kCompressorDelayFrames * 2];
  float rmsWindow[kCompressorRmsLength * 2];
};

// Every field: settings 0 in stereo peak mode, lines and detectors cleared.
void init(Compressor& comp);
// Clears the look-ahead line and the detectors, gains back to unity; settings
// and the detector mode stay.
void reset(Compressor& comp);
bool stateFinite(const Compressor& comp);
// params: mode, link, auto gain, lookahead, threshold, ratio, attack, release, out gain
void set(Compressor& comp, const float* params);
void render(Compressor& comp, float* stereo, int frames);

}  // namespace orvo
