// orvo play: one small empty window; the compiled-in tune plays until the
// window is closed. Exit code 0 in every case.
#include <cstdint>

#include "app/front_interface.h"
#include "app/window_platform.h"
#include "data/tune_module.h"

namespace {

constexpr int kWindowNumber = 0;
constexpr int kClientWidth = 322;
constexpr int kClientHeight = 205;
constexpr char kTitle[] = "orvo play";
constexpr int32_t kCloseFadeMs = 100;

// 1 while the sound library is started.
int32_t started = 0;

}  // namespace

int main() {
  using namespace orvo::shell;
  platformInit();
  started = 0;
  if (openWindow(kWindowNumber, 0, 0, kClientWidth, kClientHeight, kTitle, kStyleCaptionCloseCentred) != 0) {
    started = startWrapper(orvo::tuneModule, nativeHandle(kWindowNumber));
    playWrapper();
    while (waitEvent() != kCloseEvent) {
    }
  }
  // Close follows the fade request at once; releasing the ring cuts the fade.
  stopWrapper(kCloseFadeMs);
  if (started == 1) started = closeWrapper();
  platformShutdown();
  return 0;
}
