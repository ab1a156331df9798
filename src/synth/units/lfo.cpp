// Placeholder: filled in with the LFO.
#include "synth/units/lfo.h"
namespace orvo {
void init(Lfo&) {}
void set(Lfo&, const float*) {}
void noteOn(Lfo&) {}
void tick(Lfo&) {}
}  // namespace orvo
