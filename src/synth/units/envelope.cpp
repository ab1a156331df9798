// Placeholder: filled in with the envelope.
#include "synth/units/envelope.h"
namespace orvo {
void init(Envelope& env) { env.state = EnvelopeState::Off; }
void set(Envelope&, const float*) {}
void tick(Envelope&, int32_t) {}
}  // namespace orvo
