// Placeholder: filled in with the modulated delay.
#include "synth/effects/mod_delay.h"
namespace orvo {
void reset(ModDelay&) {}
void set(ModDelay&, const float*) {}
void renderInPlace(ModDelay&, float*, int) {}
void renderFromBus(ModDelay&, const float*, float*, int) {}
}  // namespace orvo
