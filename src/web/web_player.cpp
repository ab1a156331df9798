// The sound library as a WebAssembly module for the web page. One instance
// runs in the page's audio worklet and plays: it opens a module, seeks,
// silences channels and renders blocks into two planar buffers that the
// worklet copies out. Another instance runs on the page's main thread and
// checks a dropped module and lists its notes for the piano roll. Both are
// the same code; every call comes from one thread of its instance.
//
// Memory is reserved while a module is loaded (the module's bytes, the note
// list); rendering, seeking and silencing allocate nothing.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/tune_module.h"
#include "player/module_validator.h"
#include "player/tune_player.h"
#include "synth/engine/synth_engine.h"
#include "web/web_limits.h"

#define ORVO_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace orvo {
namespace {

TunePlayer player;
// The bytes of a module being checked, and those of the module that plays;
// the player reads the latter in place.
std::vector<uint8_t> incoming;
std::vector<uint8_t> playing;
std::string message;

float interleaved[kWebMaxBlockFrames * 2];
float left[kWebMaxBlockFrames];
float right[kWebMaxBlockFrames];
float levels[(kChannelCount + 1) * 2];

// Channels whose notes go out as note-offs, one bit per channel, and the
// notes each channel has sounding, so that silencing one ends them at once.
uint32_t silenced = 0;
bool sounding[kChannelCount][128];
uint32_t seekFrame = 0;
uint64_t renderedFrames = 0;

// Data bytes of each channel message, by its high nibble (0x80 to 0xE0).
int dataBytes(uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    default:
      return 2;
  }
}

// Calls fn(status, data) for each message of a 0xFD-ended event buffer,
// with running status resolved.
template <typename Fn>
void forEachMessage(uint8_t* events, Fn fn) {
  uint8_t status = 0;
  for (int at = 0; at < kEventBufferBytes && events[at] != 0xFD;) {
    if (events[at] & 0x80) status = events[at++];
    if (status == 0) return;
    const int n = dataBytes(status);
    if (at + n > kEventBufferBytes) return;
    fn(status, events + at);
    at += n;
  }
}

// Sees each instant's messages just before they reach the synthesizer: the
// notes of a silenced channel become note-offs there, as if the module's
// velocities on that channel were all 0, and the sounding notes are noted.
void filterEvents(void*, const TunePlayer&, const uint8_t*) {
  forEachMessage(player.eventBuffer, [](uint8_t status, uint8_t* data) {
    if ((status & 0xF0) != 0x90) return;
    const int channel = status & 0x0F;
    if (silenced & (1u << channel)) data[1] = 0;
    sounding[channel][data[0] & 0x7F] = data[1] != 0;
  });
}

// Note-offs for every sounding note of the channels in `channels`.
void endNotes(uint32_t channels) {
  if (!player.opened || player.state == PlayerState::Stopped) return;
  for (int c = 0; c < kChannelCount; ++c) {
    if (!(channels & (1u << c))) continue;
    uint8_t events[3 * 128 + 1];
    int n = 0;
    for (int note = 0; note < 128; ++note) {
      if (!sounding[c][note]) continue;
      events[n++] = uint8_t(0x90 | c);
      events[n++] = uint8_t(note);
      events[n++] = 0;
      sounding[c][note] = false;
    }
    events[n] = 0xFD;
    if (n > 0) processEvents(player.engine(), events);
  }
}

// Notes found by a dry run of the sequencer, for the piano roll.
struct NoteSpan {
  int32_t start;     // frame of the note-on
  int32_t end;       // frame of the note-off (or the last instant)
  int32_t channel;
  int32_t note;
  int32_t velocity;
};
static_assert(sizeof(NoteSpan) == 5 * sizeof(int32_t));
std::vector<NoteSpan> notes;
uint32_t lengthFrames = 0;
int32_t openNote[kChannelCount][128];

void scanEvents(void*, const TunePlayer& p, const uint8_t*) {
  const int32_t frame = int32_t(p.framesPlayed);
  forEachMessage(player.eventBuffer, [frame](uint8_t status, uint8_t* data) {
    if ((status & 0xF0) != 0x90) return;
    const int c = status & 0x0F, key = data[0] & 0x7F;
    int32_t& open = openNote[c][key];
    if (open >= 0) {
      notes[size_t(open)].end = frame;
      open = -1;
    }
    if (data[1] != 0 && notes.size() < kWebMaxNotes) {
      open = int32_t(notes.size());
      notes.push_back({frame, frame, c, key, data[1]});
    }
  });
  lengthFrames = uint32_t(frame);
}

}  // namespace
}  // namespace orvo

using namespace orvo;

// Room for a module of `size` bytes; null over the limit.
ORVO_EXPORT uint8_t* orvo_reserve(uint32_t size) {
  if (size > kWebMaxModuleBytes) return nullptr;
  incoming.assign(size, 0);
  return incoming.data();
}

// The compiled-in tune as the incoming module; its size.
ORVO_EXPORT uint32_t orvo_use_builtin() {
  incoming.assign(tuneModule, tuneModule + tuneModuleSize);
  return uint32_t(incoming.size());
}

// 1 when the incoming module can be played; otherwise 0 and orvo_message().
ORVO_EXPORT int32_t orvo_check() {
  message.clear();
  return validateModule(incoming.data(), incoming.size(), message, kWebSampleRate) ? 1 : 0;
}

ORVO_EXPORT const char* orvo_message() { return message.c_str(); }

// Opens the player on the incoming module (checked first); 1 on success.
ORVO_EXPORT int32_t orvo_open() {
  if (orvo_check() == 0) return 0;
  close(player);
  playing.swap(incoming);
  player.timeUnitsPerSecond = 1000;
  player.observer = filterEvents;
  player.observerContext = nullptr;
  std::memset(sounding, 0, sizeof sounding);
  seekFrame = 0;
  renderedFrames = 0;
  return open(player, playing.data(), kWebSampleRate) ? 1 : 0;
}

// Plays from `ms` milliseconds: every event before it reaches the
// synthesizer, and notes still held then sound from the first frame.
ORVO_EXPORT void orvo_play(int32_t ms) {
  std::memset(sounding, 0, sizeof sounding);
  play(player, ms);
  seekFrame = uint32_t(int64_t(ms) * kWebSampleRate / 1000);
  renderedFrames = 0;
}

ORVO_EXPORT void orvo_stop(int32_t fadeMs) { stop(player, fadeMs); }

// Channels whose notes are not played (bit c for channel c). Notes of a
// channel that becomes silenced end at once.
ORVO_EXPORT void orvo_silence(uint32_t channels) {
  const uint32_t added = channels & ~silenced;
  silenced = channels;
  endNotes(added);
}

// Renders `frames` (at most kWebMaxBlockFrames) into orvo_left() and
// orvo_right(); returns the player's state (0 stopped, 1 finished, 2 playing).
ORVO_EXPORT int32_t orvo_render(uint32_t frames) {
  if (frames > uint32_t(kWebMaxBlockFrames)) frames = kWebMaxBlockFrames;
  render(player, interleaved, frames, false);
  for (uint32_t i = 0; i < frames; ++i) {
    left[i] = interleaved[2 * i];
    right[i] = interleaved[2 * i + 1];
  }
  if (player.opened && player.state != PlayerState::Stopped) renderedFrames += frames;
  return int32_t(PlayerState(player.state));
}

ORVO_EXPORT float* orvo_left() { return left; }
ORVO_EXPORT float* orvo_right() { return right; }

// The output position in frames from the module's first event.
ORVO_EXPORT double orvo_position() { return double(seekFrame) + double(renderedFrames); }

// Peak levels, left and right: channels 0 to 15, then the main mix.
ORVO_EXPORT float* orvo_levels() {
  SynthEngine* e = player.engine();
  for (int c = 0; c < kChannelCount; ++c) getChannelMeter(e, c, &levels[2 * c], &levels[2 * c + 1]);
  getMainMeter(e, &levels[2 * kChannelCount], &levels[2 * kChannelCount + 1]);
  return levels;
}

// Dry run over the incoming module (checked first): fills the note list and
// the length. Returns the number of notes, or -1 when the module is bad.
ORVO_EXPORT int32_t orvo_scan() {
  if (orvo_check() == 0) return -1;
  notes.clear();
  lengthFrames = 0;
  for (auto& channel : openNote)
    for (int32_t& n : channel) n = -1;
  close(player);
  player.timeUnitsPerSecond = 1000;
  player.observer = scanEvents;
  if (!open(player, incoming.data(), kWebSampleRate)) return -1;
  play(player, 0);
  while (player.state == PlayerState::Playing) skipToNextInstant(player);
  close(player);
  player.observer = nullptr;
  for (const auto& channel : openNote)
    for (int32_t n : channel)
      if (n >= 0) notes[size_t(n)].end = int32_t(lengthFrames);
  return int32_t(notes.size());
}

ORVO_EXPORT const int32_t* orvo_notes() { return reinterpret_cast<const int32_t*>(notes.data()); }
ORVO_EXPORT uint32_t orvo_length() { return lengthFrames; }
