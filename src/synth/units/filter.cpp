// Placeholder: filled in with the filter.
#include "synth/units/filter.h"
namespace orvo {
void init(Filter& f) { f.stride = 1; }
void set(Filter&, const float*) {}
void render(Filter&, const float*, float*, int) {}
}  // namespace orvo
