// Placeholder: filled in with the distortion.
#include "synth/units/distortion.h"
namespace orvo {
void init(Distortion&) {}
void set(Distortion&, const float*) {}
void renderMono(Distortion&, const float*, float*, int) {}
void renderStereo(Distortion&, const float*, float*, int) {}
}  // namespace orvo
