// Placeholder: filled in with the reader, sequencer and transport.
#include "player/tune_player.h"

#include <cstring>

namespace orvo {
bool parse(TunePlayer&, const uint8_t*) { return false; }
void reset(TunePlayer&) {}
void tick(TunePlayer&) {}
uint32_t framesToNextEvent(TunePlayer&) { return 0; }
bool open(TunePlayer&, const uint8_t*, int32_t) { return false; }
void play(TunePlayer&, int32_t) {}
bool isPlaying(const TunePlayer& p) { return p.opened && p.state == PlayerState::Playing; }
void stop(TunePlayer&, int32_t) {}
void close(TunePlayer& p) { p.opened = 0; p.state = PlayerState::Stopped; }
void render(TunePlayer&, float* output, uint32_t frames, bool add) {
  if (output && !add) std::memset(output, 0, frames * 2 * sizeof(float));
}
}  // namespace orvo
