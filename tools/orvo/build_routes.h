// The routes that make a patch follow the standard controls. The builder
// sends each MIDI channel's controls on the module's controllers:
//   1 modulation (CC1 plus channel pressure), 2 pan (CC10),
//   3 pitch bend in sixteenths of a semitone around 64 (within +-4),
//   4 the coarse part of larger bends, half semitones around 48 (none
//     when engine channel 15 sings: there controller 4 selects texts),
//   5 reverb send (CC91), 6 chorus send (CC93),
//   7 volume times expression, each squared: (CC7/127)^2 (CC11/127)^2 * 127
// and a patch hears them through routes (value += source (amount - 64) / 64).
// Where a patch has no route from a control's source, one is added, so that
// the patch as written is what it plays at full velocity, volume and
// expression, centred, unbent, unmodulated, at the general-MIDI default
// reverb send (40) and chorus send (0):
//   velocity -> env1Amplify, cc7 -> chanVolume: base 0, amount 64 + v 64/127
//     for the patch's value v (127 at most);
//   cc2 -> pan at 127 from base 0, for a patch at the centre;
//   cc3 -> the three oscillators' transposes at 68 (1/16 semitone a step),
//     transpose lowered by the 4 semitones they add at 64; cc4 -> the same
//     at 96 (1/2 semitone a step), each oscillator's transpose 24 lower;
//   cc1 -> the amplify of a free LFO, a sine vibrato on the oscillators'
//     detunes;
//   cc5 -> reverbSend from base 0, r/40 a step for the patch's send r;
//   cc6 -> chorusAmount at 80: +32 (an even mix) at 127.
#pragma once

#include <array>

#include "format/module_writer.h"

namespace orvo::tool {

// Module controllers of the standard controls.
inline constexpr int kModulationController = 1;
inline constexpr int kPanController = 2;
inline constexpr int kBendController = 3;
inline constexpr int kReverbController = 5;
inline constexpr int kChorusController = 6;
inline constexpr int kVolumeController = 7;
inline constexpr int kDefaultReverbSend = 40;  // CC91 before the file sets it
inline constexpr int kCoarseBendController = 4;
inline constexpr int kBendSteps = 63;          // sixteenths of a semitone either side of 64
inline constexpr int kCoarseCentre = 48;       // controller 4 of an unbent note: 24 semitones
inline constexpr int kCoarseStep = 8;          // sixteenths of a semitone per step of controller 4

enum class Control { Velocity, Volume, Pan, Bend, CoarseBend, Modulation, Reverb, Chorus, Count };
using Follows = std::array<bool, static_cast<size_t>(Control::Count)>;

inline bool follows(const Follows& f, Control c) { return f[static_cast<size_t>(c)]; }

// Adds the routes `patch` lacks; returns which controls it follows. A
// patch that routes a control's source itself keeps its own use of it. It
// cannot follow pan with a pan of its own off the centre, modulation with
// both LFOs in use, the bend with a transpose below 4 (-60 semitones; the
// coarse bend with an oscillator's transpose below 24), nor
// what would take it past 255 routes. `coarse`: controller 4 is free for
// the coarse bend.
Follows addStandardRoutes(TunePatch& patch, bool coarse);

}  // namespace orvo::tool
