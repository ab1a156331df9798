// Placeholder: filled in with the DC blocker.
#include "synth/units/dc_blocker.h"
namespace orvo {
void init(DcBlocker& dc) { dc = DcBlocker{}; }
void renderMono(DcBlocker&, const float*, float*, int) {}
void renderStereo(DcBlocker&, const float*, float*, int) {}
}  // namespace orvo
