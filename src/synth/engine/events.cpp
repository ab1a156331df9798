// The event parser and the voice allocator.
#include "synth/engine/engine_internal.h"
#include "synth/engine/patch.h"
#include "synth/engine/span_render.h"

namespace orvo {

namespace {

// The high bit is set, so the parser meets it only where a status byte may stand, between complete
// messages.
constexpr uint8_t kEndOfBuffer = 0xFD;
constexpr uint8_t kSystemReset = 0xFF;
constexpr int kAllSoundOff = 120;
constexpr int kFirstAllNotesOff = 123;
constexpr int kLastAllNotesOff = 127;
constexpr int kLastProgramController = 6;  // a program change clears 1..6

// The speech synthesizer's input, or while a span store is attached, its
// record for the coming block.
void speechNoteOn(SynthEngine& e) {
  if (e.spanHooks != nullptr) {
    e.spanHooks->speech(e, 0, 0, 0);
  } else {
    noteOn(e.speech);
  }
}

void speechNoteOff(SynthEngine& e) {
  if (e.spanHooks != nullptr) {
    e.spanHooks->speech(e, 1, 0, 0);
  } else {
    noteOff(e.speech);
  }
}

void speechController(SynthEngine& e, int number, int value) {
  if (e.spanHooks != nullptr) {
    e.spanHooks->speech(e, 2, number, value);
  } else {
    controller(e.speech, number, value);
  }
}

// Releases at most one voice a call, the lowest-numbered match whose gate is 1, so a note sounding
// on two voices is not ended on both by one note off. The speech note off goes out whether or not
// a voice matches.
void releaseNote(SynthEngine& e, int channel, int note) {
  if (channel == kSpeechChannel) speechNoteOff(e);
  for (int v = 0; v < kVoiceCount; ++v) {
    Voice& voice = e.voices[v];
    if (e.voiceChannel[v] == channel && voice.note == note && voice.gate == 1) {
      noteOff(voice);
      return;
    }
  }
}

// Scans 0..63 for the voice with the smallest stamp among those `accept`
// takes; a later voice wins only with a strictly smaller stamp. -1: none.
template <typename Accept>
int oldestVoice(const SynthEngine& e, Accept accept) {
  int best = -1;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (!accept(v)) continue;
    if (best < 0 || e.voiceStamp[v] < e.voiceStamp[best]) best = v;
  }
  return best;
}

// Below its limit a channel may take a voice from anywhere: a free one, else the oldest released,
// else the oldest in use. At its limit it replaces only its own. With limit 2 and the channel on
// voice 3 (stamp 10, gate 1) and voice 5 (stamp 12, gate 0), voice 5 is taken although 3 is older;
// with both gates at 1 it is voice 3.
int chooseVoice(const SynthEngine& e, int channel, int limit) {
  int count = 0;
  // Released voices count too, until something sets their channel to -1.
  for (int v = 0; v < kVoiceCount; ++v) count += e.voiceChannel[v] == channel;
  const auto inUse = [&](int v) { return e.voiceChannel[v] >= 0; };
  const auto released = [&](int v) { return inUse(v) && e.voices[v].gate == 0; };
  if (count < limit) {
    for (int v = 0; v < kVoiceCount; ++v) {
      if (!inUse(v)) return v;
    }
    const int r = oldestVoice(e, released);
    return r >= 0 ? r : oldestVoice(e, inUse);
  }
  const auto own = [&](int v) { return e.voiceChannel[v] == channel; };
  const int r = oldestVoice(e, [&](int v) { return own(v) && e.voices[v].gate == 0; });
  return r >= 0 ? r : oldestVoice(e, own);
}

void startNote(SynthEngine& e, int channel, int note, int velocity) {
  if (channel == kSpeechChannel) speechNoteOn(e);
  const int v = chooseVoice(e, channel, patchPolyphony(channelPatch(e, channel)));
  if (v < 0) return;  // polyphony 0: the patch takes no notes
  // Must come before updateVoice, which finds the patch through the voice's channel and does
  // nothing for a free voice.
  e.voiceChannel[v] = channel;
  e.lastVoice[channel] = v;
  e.voiceStamp[v] = e.noteCounter;
  e.noteCounter = e.noteCounter + 1;
  updateVoice(e, v);
  noteOn(e.voices[v], note, velocity);
  if (e.spanHooks != nullptr) {
    // The running state the note on set, by its sync mode.
    const int32_t sync = e.voices[v].syncMode;
    uint8_t units = kTakeDcBlocker;
    if (sync != 0) units |= kTakePhases;
    // Sync 0 reports the DC blocker alone, 2 all five units, any other value the blocker and the
    // phases.
    if (sync == 2) units |= kTakeOscillators | kTakeFilters | kTakeDistortion;
    e.spanHooks->take(e, v, units);
  }
}

void controlChange(SynthEngine& e, int channel, int number, int value) {
  if (number >= 1 && number <= 7) {
    // Byte 0 of the same array holds the program, so controller numbers index it directly from 1.
    e.channelControls[channel].bytes[number] = static_cast<uint8_t>(value);
    if (channel == kSpeechChannel) speechController(e, number, value);
  } else if (number == kAllSoundOff) {
    for (int v = 0; v < kVoiceCount; ++v) {
      if (e.voiceChannel[v] == channel) {
        reset(e.voices[v], e.seeds);
        e.voiceChannel[v] = -1;
        if (e.spanHooks != nullptr) e.spanHooks->take(e, v, kTakeAll);
      }
    }
  } else if (number >= kFirstAllNotesOff && number <= kLastAllNotesOff) {
    if (channel == kSpeechChannel) speechNoteOff(e);
    for (int v = 0; v < kVoiceCount; ++v) {
      // The voices keep their channel, unlike after all sound off, and so still count towards its
      // polyphony.
      if (e.voiceChannel[v] == channel) noteOff(e.voices[v]);
    }
  }
}

void programChange(SynthEngine& e, int channel, int program) {
  const uint8_t p = static_cast<uint8_t>(program & 0x7F);
  ChannelControls& controls = e.channelControls[channel];
  if (p != controls.bytes[0]) {
    controls.bytes[0] = p;
    // Freed at once: neither released nor re-initialised.
    for (int v = 0; v < kVoiceCount; ++v) {
      if (e.voiceChannel[v] == channel) e.voiceChannel[v] = -1;
    }
  }
  // Runs even when the program is unchanged: repeating program 5 keeps the voices but clears these
  // controllers. Controller 7 keeps its value.
  for (int n = 1; n <= kLastProgramController; ++n) controls.bytes[n] = 0;
}

}  // namespace

// No length is passed, so the buffer must hold complete messages and end with 0xFD. For 0x90 60
// 100 64 100 0xFD, the byte 64 has no high bit, so 0x90 still applies and notes 60 and 64 both
// start on channel 0.
void processEvents(SynthEngine* engine, const uint8_t* events) {
  FloatEnvironmentGuard guard;
  SynthEngine& e = *engine;
  const uint8_t* p = events;
  for (;;) {
    const uint8_t b = *p;
    const bool fresh = (b & 0x80) != 0;
    if (fresh) {
      // Returns before the marker is stored, so the next buffer may go on with data under the last
      // status.
      if (b == kEndOfBuffer) return;
      e.runningStatus = b;
      ++p;
    }
    if ((e.runningStatus & 0x80) == 0) return;  // data before any status
    const int channel = e.runningStatus & 0x0F;
    switch (e.runningStatus >> 4) {
      case 0x8:
        releaseNote(e, channel, p[0]);
        p += 2;
        break;
      case 0x9:
        // A note on with velocity 0 is a note off.
        if (p[1] == 0) {
          releaseNote(e, channel, p[0]);
        } else {
          startNote(e, channel, p[0], p[1]);
        }
        p += 2;
        break;
      case 0xA:
      case 0xE:
        // These messages have no effect, but their data bytes must be passed over to reach the
        // next one.
        p += 2;
        break;
      case 0xB:
        controlChange(e, channel, p[0], p[1]);
        p += 2;
        break;
      case 0xC:
        programChange(e, channel, p[0]);
        p += 1;
        break;
      case 0xD:
        p += 1;
        break;
      default:  // system
        if (e.runningStatus == kSystemReset) {
          // The seeds go on from where they are: a reset is not a replay.
          if (e.spanHooks != nullptr) {
            // The argument is evaluated before the call, so the new seed is drawn before the reset
            // can touch e.seeds.
            e.spanHooks->systemReset(e, nextSeed(e.seeds));
          } else {
            init(&e, e.patchMap, e.sampleRate, nextSeed(e.seeds));
          }
        } else if (!fresh) {
          // A fresh status was already stepped over above; another step would swallow the byte
          // after it.
          ++p;  // a stray data byte after a system status: skip it
        }
        break;
    }
  }
}

}  // namespace orvo
