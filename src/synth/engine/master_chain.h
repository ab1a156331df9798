// The master chain after the reverb and the delay: DC blocker, low and high
// cut, compressor, one frame through all three at a time.
#pragma once

#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/units/dc_blocker.h"

namespace orvo {

// In place on interleaved stereo frames: the samples of renderStereo(dc),
// render(cut) and render(compressor) in turn.
void renderMasterChain(DcBlocker& dc, MasterCut& cut, Compressor& compressor, float* stereo, int frames);

}  // namespace orvo
