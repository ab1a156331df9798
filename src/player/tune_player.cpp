// Sequencer and transport of the tune player; the module reader is
// format/module_reader.
#include "player/tune_player.h"

#include "player/sequencer_core.h"
#include "synth/speech/speech_synth.h"

namespace orvo {

namespace {

// Writes one instant's messages into the player's event buffer. A message
// that would not leave room for the end byte is dropped whole, so the buffer
// always ends in complete messages and 0xFD.
struct BufferSink {
  uint8_t* out;
  int used = 0;
  bool fits(int bytes) const { return used + bytes < kEventBufferBytes; }
  void put(uint8_t b) { out[used++] = b; }
  void value(int, int, uint32_t, int, uint8_t v) { out[used++] = v; }
  void scheduled(int, int, uint32_t, uint32_t, uint32_t) {}
  void end() { out[used++] = sequencer::kEndOfBuffer; }
};

}  // namespace

bool parse(TunePlayer& player, const uint8_t* module) { return parse(player.module, module); }

void reset(TunePlayer& player) {
  sequencer::rewind(player);
  // With a zero rate only the sequencer is rewound, and the engine is left alone.
  if (player.sampleRate != 0) {
    SynthEngine* engine = player.engine();
    init(engine, player.module.patchMap, player.sampleRate, player.seedFixed ? player.seed : lfoSeedClock());
    setGlobals(engine, player.module.globalParams);
    setTexts(*speechInstance(engine), player.module.speechTexts);
    setTaskRunner(engine, &player.taskRunner);
    setMeterMode(engine, player.meterMode);
  }
}

void tick(TunePlayer& player) {
  if (player.state != PlayerState::Playing) return;
  BufferSink sink{player.eventBuffer};
  sequencer::sequenceInstant(player, sink);
  if (player.observer) player.observer(player.observerContext, player, player.eventBuffer);
  processEvents(player.engine(), player.eventBuffer);
  // The state changes only after the last events have reached the engine, so they still sound;
  // render goes on running the engine while Finished.
  if (player.nextEventTime == kNoEvent) player.state = PlayerState::Finished;
}

uint32_t framesToNextEvent(TunePlayer& player) {
  return uint32_t(sequencer::gapFrames(player));
}

namespace {

// After a tick: the frames to the next instant, or "never" once finished.
inline void scheduleNextInstant(TunePlayer& player) {
  // A finished tune gets no further instant, so render's loop takes the rest of its block in one
  // piece instead of ticking again.
  player.framesToEvent =
      player.state == PlayerState::Playing ? framesToNextEvent(player) : kNoEvent;
}

inline void closePlayer(TunePlayer& player) {
  if (player.opened) {
    player.state = PlayerState::Stopped;
    player.opened = 0;
  }
}

// Positions and fade times in frames: signed 64-bit product and division.
inline int64_t unitsToFrames(const TunePlayer& player, int32_t units) {
  // One minute in milliseconds at 44100 Hz is 60000 * 44100 = 2646000000, beyond a signed 32-bit
  // integer, before the division brings it down to 2646000 frames.
  return int64_t(units) * player.sampleRate / player.timeUnitsPerSecond;
}

}  // namespace

void setSeed(TunePlayer& player, uint32_t seed) {
  player.seed = seed;
  player.seedFixed = 1;
}

void setTaskRunner(TunePlayer& player, const TaskRunner* runner) {
  // The runner is copied into the player, so the caller's TaskRunner object itself need not
  // outlive the call. Null becomes a runner with both members null.
  player.taskRunner = runner != nullptr ? *runner : TaskRunner{nullptr, nullptr};
  // Without a rate only the copy is kept, and reset hands it to the engine later.
  if (player.sampleRate != 0) setTaskRunner(player.engine(), &player.taskRunner);
}

void setMeterMode(TunePlayer& player, int32_t mode) {
  player.meterMode = mode;
  if (player.sampleRate != 0) setMeterMode(player.engine(), mode);
}

bool open(TunePlayer& player, const uint8_t* module, int32_t sampleRate) {
  // Closing first means that a refused rate or a failed parse leaves the player closed, as opened
  // is set only after every step has succeeded.
  closePlayer(player);
  if (!sampleRateSupported(sampleRate)) return false;
  // A host that never set the time unit gets milliseconds, not a division by 0.
  if (player.timeUnitsPerSecond == 0) player.timeUnitsPerSecond = 1000;
  // Must be stored before reset, which skips the engine while the rate is zero.
  player.sampleRate = sampleRate;
  if (!parse(player, module)) return false;
  reset(player);
  player.opened = 1;
  return true;
}

void play(TunePlayer& player, int32_t position) {
  if (!player.opened || player.sampleRate == 0) return;
  player.state = PlayerState::Stopped;
  reset(player);
  // The state was Stopped during reset, and opened is 0 while the state is already Playing for the
  // seek below. A render that reads these flags meanwhile takes its silent branch.
  player.opened = 0;
  const uint32_t target = uint32_t(unitsToFrames(player, position));
  player.state = PlayerState::Playing;
  player.framesToEvent = 0;
  player.fractionAccumulator = 0;
  player.framesPlayed = 0;
  uint32_t skipped = 0;
  if (target != 0) {
    // Seeks by ticking through the instants before the target without rendering. With target 1000
    // and an instant every 400 frames, it ticks those at 0, 400 and 800 and stops because 800 +
    // 400 is not below 1000. An instant exactly on the target is left for render.
    do {
      if (player.state != PlayerState::Playing) break;
      skipped += player.framesToEvent;
      tick(player);
      scheduleNextInstant(player);
    } while (skipped + player.framesToEvent < target);
  }
  player.fadeGain = 1.0f;
  // What remains of the gap after the target: in the example 400 + 800 - 1000 = 200 frames. For
  // target 0 it is 0, so the first render ticks before it produces a frame.
  player.framesToEvent = player.framesToEvent + skipped - target;
  player.fadeStep = 0.0f;
  player.opened = 1;
}

bool isPlaying(const TunePlayer& player) {
  return player.opened && player.state == PlayerState::Playing;
}

void stop(TunePlayer& player, int32_t fadeTime) {
  if (!player.opened) return;
  if (fadeTime == 0) {
    player.state = PlayerState::Stopped;
    return;
  }
  const uint32_t length = uint32_t(unitsToFrames(player, fadeTime));
  // Dividing the current gain, not 1, lets a second stop during a fade go on from the level
  // reached: a gain of 0.5 over 1000 frames falls by 0.0005 a frame. render does the actual
  // fading.
  player.fadeStep = player.fadeGain / float(length);
}

void close(TunePlayer& player) { closePlayer(player); }

void render(TunePlayer& player, float* output, uint32_t frames, bool add) {
  if (output == nullptr) return;
  SynthEngine* engine = player.engine();
  if (player.opened && player.state == PlayerState::Playing) {
    uint32_t remaining = frames;
    float* out = output;
    while (remaining > 0) {
      // Splits the block at instants so that events land on their exact frame. With 512 frames
      // wanted and 200 to the next instant, 200 are rendered, the tick runs, and the other 312
      // follow, split again if another instant falls among them.
      const uint32_t n = remaining < player.framesToEvent ? remaining : player.framesToEvent;
      if (n > 0) {
        render(engine, out, n, nullptr, add);
        player.framesToEvent -= n;
        player.framesPlayed += n;
        remaining -= n;
        out += 2 * size_t(n);
      }
      // Also runs when the gap ends together with the block, so the state after this call already
      // reflects an instant on the block's end.
      if (player.framesToEvent == 0) {
        tick(player);
        scheduleNextInstant(player);
      }
    }
  } else if (player.opened && player.state == PlayerState::Finished) {
    // Notes and effects ring out here after the last event; framesPlayed no longer advances.
    render(engine, output, frames, nullptr, add);
  } else if (!add) {
    for (size_t i = 0; i < 2 * size_t(frames); ++i) output[i] = 0.0f;
  }

  if (player.fadeStep != 0.0f) {
    float gain = player.fadeGain;
    const float step = player.fadeStep;
    for (uint32_t f = 0; f < frames; ++f) {
      output[2 * size_t(f)] *= gain;
      output[2 * size_t(f) + 1] *= gain;
      gain -= step;
      // Rounding can carry the last step below zero. The clamp prevents an inverted signal and
      // makes the exact comparison with 0 below succeed, which is what stops the player.
      if (gain < 0.0f) gain = 0.0f;
    }
    player.fadeGain = gain;
    if (gain == 0.0f && player.opened) player.state = PlayerState::Stopped;
  }
}

void skipToNextInstant(TunePlayer& player) {
  if (player.state != PlayerState::Playing) return;
  player.framesPlayed += player.framesToEvent;
  player.framesToEvent = 0;
  tick(player);
  scheduleNextInstant(player);
}

}  // namespace orvo
