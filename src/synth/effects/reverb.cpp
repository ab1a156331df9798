// Placeholder: filled in with the reverb.
#include "synth/effects/reverb.h"
namespace orvo {
void init(Reverb&) {}
void reset(Reverb&) {}
void set(Reverb&, const float*) {}
void render(Reverb&, const float*, float*, int) {}
}  // namespace orvo
