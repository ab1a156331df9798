// Placeholder: filled in with the bass boost and master cut.
#include "synth/effects/bass_boost.h"
namespace orvo {
void init(BassBoost&) {}
void set(BassBoost&, float) {}
void render(BassBoost&, float*, int) {}
void set(MasterCut&, float, float) {}
void render(MasterCut&, float*, int) {}
}  // namespace orvo
