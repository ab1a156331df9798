// Channel strip: aux returns, DC blocker, compressor, bass boost, then
// distortion/DC blocker and chorus in either order; sends and volume to the mix.
#pragma once

#include <cstdint>

#include "format/layout.h"

#include "synth/engine/channel_lanes.h"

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
  // The parameters the settings were last made from: the same ones again
  // change nothing, so they are not converted again.
  bool applied;
  float appliedParams[kChannelParamCount];
  DcBlocker dcBlocker1;
  BassBoost bassBoost;
  Distortion distortion;
  DcBlocker dcBlocker2;
  ModDelay chorus;
  Compressor compressor;
};

// Every field: gains 0, the units' init with the rate's constants; the chorus
// runs on the owner's two rings of mask + 1 floats.
void init(Channel& channel, float* chorusLeft, float* chorusRight, int32_t chorusMask,
          const SampleRateConstants& rates);
// q: the 29 modulated channel parameters. Every setting is a function of
// them alone, so applying the same parameters twice is applying them once.
void applyParams(Channel& channel, const float* q);

// The strips in their order into one block: mix[j] = mix[j] + buf[j] volume
// and, for a send whose gain is not 0, bus[i] = bus[i] + (left + right) gain,
// strip after strip for each sample: the sums of the strips one by one,
// a vector of frames through all the strips at a time.
void mixStrips(const StripMix* strips, int count, float* mix, float* reverbBus, float* delayBus, int frames);

}  // namespace orvo
