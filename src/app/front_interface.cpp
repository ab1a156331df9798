// The front interface: the player and the stream live in static storage for
// the whole process; nothing here allocates.
#include "app/front_interface.h"

#include "player/tune_end.h"

namespace orvo {

namespace {

TunePlayer player;
AudioStream stream;
// The output thread's own: written only inside the stream lock.
TuneEnd tuneEnd;
uint64_t renderNanos;
uint64_t renderedFrames;
uint64_t publications;
// The output position in frames, the loop in frames and its start in time
// units, and the pause; set by the transport calls under the lock.
uint64_t position;
uint64_t loopEnd;  // 0: no loop
uint64_t loopStartFrame;
int32_t loopStart;
bool paused;
RenderClock renderClock;  // null: render time is not measured
SnapshotExchange snapshots;

// Holds the stream lock for a transport call. Without a running stream the
// lock does not exist and nothing renders, so nothing needs holding.
class TransportLock {
 public:
  TransportLock() { lock(stream); }
  ~TransportLock() { unlock(stream); }
  TransportLock(const TransportLock&) = delete;
  TransportLock& operator=(const TransportLock&) = delete;
};

void startPlayer(const uint8_t* module) {
  // A stream from an earlier start stops pulling before the player changes.
  if (stream.device != nullptr || stream.thread != nullptr) close(stream);
  player.timeUnitsPerSecond = kFrontTimeUnitsPerSecond;
  player.opened = 0;
  // A module that does not open leaves the player closed; the stream then
  // pulls silence from it.
  open(player, module, kFrontSampleRate);
  init(tuneEnd, kFrontSampleRate);
  renderNanos = 0;
  renderedFrames = 0;
  publications = 0;
  position = 0;
  loopEnd = 0;
  loopStartFrame = 0;
  loopStart = 0;
  paused = false;
  snapshots.clear();
}

uint64_t framesAt(int32_t time) {
  return time > 0 ? uint64_t(time) * uint64_t(kFrontSampleRate) / uint64_t(kFrontTimeUnitsPerSecond) : 0;
}

// Inside the lock.
void playAt(int32_t time) {
  play(player, time);
  position = framesAt(time);
  reset(tuneEnd);
}

}  // namespace

int32_t soundStart(const uint8_t* module, void* window) {
  startPlayer(module);
  return open(stream, soundRender, &player, window);
}

int32_t soundStartOn(const uint8_t* module, RingDevice& device, void* window) {
  startPlayer(module);
  return open(stream, device, soundRender, &player, window);
}

void soundPlay() { soundPlayFrom(0); }

void soundPlayFrom(int32_t time) {
  TransportLock held;
  playAt(time);
}

bool soundSwitch(const uint8_t* module, int32_t time) {
  TransportLock held;
  const bool accepted = open(player, module, kFrontSampleRate);
  playAt(time);
  return accepted;
}

void soundPause(uint8_t pause) {
  TransportLock held;
  paused = pause != 0;
}

void soundSetLoop(int32_t from, int32_t to) {
  TransportLock held;
  if (to <= from || from < 0) {
    loopEnd = 0;
    return;
  }
  loopStart = from;
  loopStartFrame = framesAt(from);
  loopEnd = framesAt(to);
}

uint8_t soundIsPlaying() { return isPlaying(player) ? 1 : 0; }

void soundStop(int32_t fadeTime) {
  TransportLock held;
  stop(player, fadeTime);
}

void soundClose() {
  close(stream);
  // A thread that outlived the stream's wait sees only the flags change.
  close(player);
}

void soundRender(void* context, float* output, uint32_t frames) {
  TunePlayer& p = *static_cast<TunePlayer*>(context);
  const RenderClock clock = renderClock;
  const uint64_t start = clock != nullptr ? clock() : 0;
  if (paused) {
    for (uint32_t i = 0; i < 2 * frames; ++i) output[i] = 0.0f;
  } else {
    // Cut at the loop's end, where the player starts again from its start.
    uint32_t done = 0;
    while (done < frames) {
      uint32_t n = frames - done;
      const bool looping = loopEnd > loopStartFrame && position < loopEnd;
      if (looping && loopEnd - position < n) n = uint32_t(loopEnd - position);
      render(p, output + 2 * size_t(done), n, false);
      observe(tuneEnd, output + 2 * size_t(done), n, p.state);
      done += n;
      position += n;
      if (looping && position == loopEnd) playAt(loopStart);
    }
  }
  if (clock != nullptr) renderNanos += clock() - start;
  renderedFrames += frames;

  PlayerSnapshot& s = snapshots.slot();
  capture(s, p);
  s.framesPlayed = position;
  s.renderNanos = renderNanos;
  s.renderedFrames = renderedFrames;
  s.ended = tuneEnd.ended;
  s.sequence = ++publications;
  snapshots.publish();
}

uint8_t soundDeviceLost() { return deviceFailed(stream) ? 1 : 0; }

const PlayerSnapshot& soundSnapshot() { return snapshots.latest(); }

void soundSetRenderClock(RenderClock clock) {
  TransportLock held;
  renderClock = clock;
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
