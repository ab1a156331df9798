// Placeholder: filled in with the compressor.
#include "synth/effects/compressor.h"
namespace orvo {
void init(Compressor&) {}
void set(Compressor&, const float*) {}
void render(Compressor&, float*, int, float*) {}
}  // namespace orvo
