// The sound library's front: one static tune player and one static output
// stream tied together by the render callback, driven by five entry points,
// and the four wrappers through which the shell calls them.
//
// The transport calls (play, stop, close) run under the stream lock, so that
// the output thread is never inside the engine while the application thread
// re-initialises it. What a display shows of the playing tune comes out of
// the output thread through a lock-free snapshot.
#pragma once

#include <cstdint>

#include "audio/audio_stream.h"
#include "player/player_snapshot.h"
#include "player/tune_player.h"

namespace orvo {

inline constexpr int32_t kFrontSampleRate = 44100;
inline constexpr int32_t kFrontTimeUnitsPerSecond = 1000;  // milliseconds
// A switch fades the old sound out and the new one in over this, each.
inline constexpr int32_t kSwitchFadeMs = 20;
inline constexpr uint32_t kSwitchFadeFrames = uint32_t(kSwitchFadeMs) * kFrontSampleRate / kFrontTimeUnitsPerSecond;

// Opens the player on the module (its result is not looked at) and the stream
// for the window. The stream's result: -1 on success, 0 on failure. A stream
// still open from an earlier start is closed first.
int32_t soundStart(const uint8_t* module, void* window);
// Plays from the beginning.
void soundPlay();
uint8_t soundIsPlaying();
// Fades out over `fadeTime` milliseconds; 0 stops at once.
void soundStop(int32_t fadeTime);
// The stream first, so that no render meets a half-closed player.
void soundClose();

// The stream's callback: the player given as context renders, overwriting.
void soundRender(void* context, float* output, uint32_t frames);

// For hosts beyond the shell.
// soundStart over a given ring device instead of the platform's.
int32_t soundStartOn(const uint8_t* module, RingDevice& device, void* window);
// Plays from a position in milliseconds (held notes sound at once).
void soundPlayFrom(int32_t position);
// Opens another module in the running player and plays it from a position
// (milliseconds): the new sound carries on where the old one was. While the
// output runs, the old sound first fades out over kSwitchFadeMs, the new one
// plays from `position` + kSwitchFadeMs and fades in over as long; the old
// module must stay readable until the next transport call returns (which
// finishes a switch still fading out at once), or soundClose. Paused, the
// switch is at once. False: the module was refused and the player closes at
// the switch (silence).
bool soundSwitch(const uint8_t* module, int32_t position);
// 1 holds the output (silence) where it is; 0 goes on from the same frame.
void soundPause(uint8_t paused);
// Repeats the section from `from` to `to` (milliseconds): at `to` the player
// plays again from `from`. `to` <= `from` ends the loop.
void soundSetLoop(int32_t from, int32_t to);
// 1 once the sound device has gone away; the output goes on in silence.
uint8_t soundDeviceLost();
// The newest snapshot of the playing tune. One reading thread only. Its
// framesPlayed is the output position: frames from the module's first
// event, counted from the position `play` started at.
const PlayerSnapshot& soundSnapshot();
// A clock in nanoseconds with which the snapshot's render time is measured;
// null (the default) measures nothing. The library itself keeps no clock.
using RenderClock = uint64_t (*)();
void soundSetRenderClock(RenderClock clock);

// The static objects, for hosts and tests that look inside.
TunePlayer& soundPlayer();
AudioStream& soundStream();

namespace shell {

// What the shell sees of the entry points.
int32_t startWrapper(const uint8_t* module, void* window);  // always 1
int32_t playWrapper();                                      // 0
int32_t stopWrapper(int32_t fadeTime);                      // 0
int32_t closeWrapper();                                     // 0

}  // namespace shell

}  // namespace orvo
