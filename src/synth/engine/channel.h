// Channel strip: aux returns, DC blocker, compressor, bass boost, then
// distortion/DC blocker and chorus in either order; sends and volume to the mix.
#pragma once

#include <cstdint>

#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/units/dc_blocker.h"
#include "synth/units/distortion.h"

namespace orvo {

struct Channel {
  float volume;
  float reverbGain;
  float delayGain;
  float auxAGain;
  float auxBGain;
  float auxAReturnGain;
  float auxBReturnGain;
  int32_t effectOrder;
  DcBlocker dcBlocker1;
  BassBoost bassBoost;
  Distortion distortion;
  DcBlocker dcBlocker2;
  ModDelay chorus;
  Compressor compressor;
};

// Clears the strip's units; the owner has given the chorus its rings.
void init(Channel& channel);
// q: the 29 modulated channel parameters.
void applyParams(Channel& channel, const float* q);

}  // namespace orvo
