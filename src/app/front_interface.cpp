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
// A switch to another module: the old sound fades out over kSwitchFadeFrames,
// then the new one plays from switchTime and fades in over as many. Set
// under the lock; the output thread carries it out.
const uint8_t* switchModule;
int32_t switchTime;
bool switchPending;
uint32_t fadeOutLeft;  // frames of the fade-out still to go
uint32_t fadeInDone;   // frames of the fade-in gone; kSwitchFadeFrames: none
TuneModule switchCheck;  // the application's look at a module before it is queued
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
  switchPending = false;
  switchModule = nullptr;
  fadeOutLeft = 0;
  fadeInDone = kSwitchFadeFrames;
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

// Inside the lock: the queued switch at once, the new sound at full level.
void switchNow(int32_t time) {
  open(player, switchModule, kFrontSampleRate);
  playAt(time);
  switchPending = false;
  switchModule = nullptr;
  fadeOutLeft = 0;
  fadeInDone = kSwitchFadeFrames;
}

// Inside the lock, before any other transport call: a switch still fading
// out is finished without the rest of its fade.
void settleSwitch() {
  if (switchPending) switchNow(switchTime);
}

// The switch fades on `frames` frames just rendered.
void applySwitchFades(float* out, uint32_t frames) {
  constexpr float length = float(kSwitchFadeFrames);
  if (switchPending) {
    for (uint32_t f = 0; f < frames; ++f) {
      const float gain = float(fadeOutLeft - f) / length;
      out[2 * size_t(f)] *= gain;
      out[2 * size_t(f) + 1] *= gain;
    }
    fadeOutLeft -= frames;
    return;
  }
  for (uint32_t f = 0; f < frames && fadeInDone < kSwitchFadeFrames; ++f, ++fadeInDone) {
    const float gain = float(fadeInDone) / length;
    out[2 * size_t(f)] *= gain;
    out[2 * size_t(f) + 1] *= gain;
  }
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
  settleSwitch();
  fadeInDone = kSwitchFadeFrames;
  playAt(time);
}

bool soundSwitch(const uint8_t* module, int32_t time) {
  TransportLock held;
  settleSwitch();
  const bool accepted = sampleRateSupported(kFrontSampleRate) && parse(switchCheck, module);
  switchModule = module;
  // Paused, or with nothing pulling the output, there is no sound to fade.
  if (paused || stream.thread == nullptr) {
    switchNow(time);
    return accepted;
  }
  // The new sound starts where the fade-out ends.
  switchTime = time + kSwitchFadeMs;
  switchPending = true;
  fadeOutLeft = kSwitchFadeFrames;
  return accepted;
}

void soundPause(uint8_t pause) {
  TransportLock held;
  settleSwitch();
  paused = pause != 0;
}

void soundSetLoop(int32_t from, int32_t to) {
  TransportLock held;
  settleSwitch();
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
  settleSwitch();
  stop(player, fadeTime);
}

void soundClose() {
  close(stream);
  // A thread that outlived the stream's wait sees only the flags change.
  close(player);
  switchPending = false;
  switchModule = nullptr;
}

void soundRender(void* context, float* output, uint32_t frames) {
  TunePlayer& p = *static_cast<TunePlayer*>(context);
  const RenderClock clock = renderClock;
  const uint64_t start = clock != nullptr ? clock() : 0;
  if (paused) {
    for (uint32_t i = 0; i < 2 * frames; ++i) output[i] = 0.0f;
  } else {
    // Cut at the loop's end, where the player starts again from its start.
    // Cut, too, where a switch's fade-out ends and the new module takes over.
    uint32_t done = 0;
    while (done < frames) {
      uint32_t n = frames - done;
      const bool looping = loopEnd > loopStartFrame && position < loopEnd;
      if (looping && loopEnd - position < n) n = uint32_t(loopEnd - position);
      if (switchPending && fadeOutLeft < n) n = fadeOutLeft;
      render(p, output + 2 * size_t(done), n, false);
      observe(tuneEnd, output + 2 * size_t(done), n, p.state);
      applySwitchFades(output + 2 * size_t(done), n);
      done += n;
      position += n;
      if (switchPending && fadeOutLeft == 0) {
        switchNow(switchTime);
        fadeInDone = 0;
      } else if (looping && position == loopEnd) {
        // The loop's jump takes a switch in progress with it.
        if (switchPending) {
          switchNow(loopStart);
          fadeInDone = 0;
        } else {
          playAt(loopStart);
        }
      }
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
