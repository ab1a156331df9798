// Placeholder: filled in with the oscillator modes.
#include "synth/units/oscillator.h"
namespace orvo {
void init(Oscillator&, int) {}
void set(Oscillator&, const float*) {}
void updatePitch(Oscillator&) {}
void render(Oscillator&, float*, int, const float*, const float*) {}
}  // namespace orvo
