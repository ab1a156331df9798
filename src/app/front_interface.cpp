// The front interface: the player and the stream live in static storage for
// the whole process; nothing here allocates.
#include "app/front_interface.h"

namespace orvo {

namespace {

TunePlayer player;
AudioStream stream;

}  // namespace

int32_t soundStart(const uint8_t* module, void* window) {
  player.timeUnitsPerSecond = kFrontTimeUnitsPerSecond;
  player.opened = 0;
  // A module that does not open leaves the player closed; the stream then
  // pulls silence from it.
  open(player, module, kFrontSampleRate);
  return open(stream, soundRender, &player, window);
}

void soundPlay() { play(player, 0); }

uint8_t soundIsPlaying() { return isPlaying(player) ? 1 : 0; }

void soundStop(int32_t fadeTime) { stop(player, fadeTime); }

void soundClose() {
  close(stream);
  close(player);
}

void soundRender(void* context, float* output, uint32_t frames) {
  render(*static_cast<TunePlayer*>(context), output, frames, false);
}

TunePlayer& soundPlayer() { return player; }
AudioStream& soundStream() { return stream; }

namespace shell {

int32_t startWrapper(const uint8_t* module, void* window) {
  soundStart(module, window);
  return 1;
}

int32_t playWrapper() {
  soundPlay();
  return 0;
}

int32_t stopWrapper(int32_t fadeTime) {
  soundStop(fadeTime);
  return 0;
}

int32_t closeWrapper() {
  soundClose();
  return 0;
}

}  // namespace shell

}  // namespace orvo
