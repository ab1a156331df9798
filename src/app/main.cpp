// orvo play: one small empty window; the compiled-in tune plays until the
// window is closed. Exit code 0 in every case. A sound device that goes away
// meanwhile is told once, in the caption, and the window stays, silent.
#include <cstdint>

#include "app/front_interface.h"
#include "app/window_platform.h"
#include "data/tune_module.h"

namespace {

constexpr int kWindowNumber = 0;
constexpr int kClientWidth = 322;
constexpr int kClientHeight = 205;
constexpr char kTitle[] = "orvo play";
constexpr char kSilentTitle[] = "orvo play (no sound: the device went away)";
constexpr int32_t kCloseFadeMs = 100;
// How often the event wait looks at the sound device.
constexpr uint32_t kDeviceCheckMs = 250;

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
    bool told = false;
    while (waitEventFor(kDeviceCheckMs) != kCloseEvent) {
      if (!told && orvo::soundDeviceLost() != 0) {
        told = true;
        setTitle(kWindowNumber, kSilentTitle);
      }
    }
  }
  // Close follows the fade request at once; releasing the ring cuts the fade.
  stopWrapper(kCloseFadeMs);
  if (started == 1) started = closeWrapper();
  platformShutdown();
  return 0;
}
