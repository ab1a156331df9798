// The standard controls (docs/bank.md): the MIDI file's channel messages
// played as a general-MIDI synthesizer would, on the module's lists. MIDI
// programs go through the bank's program map, the drum channel is split by
// key, volume times expression, pan, modulation (with channel pressure),
// pitch bend and the reverb and chorus sends go onto the module's
// controllers (build_routes.h), and the sustain pedal holds the note-offs.
// What cannot be carried is counted per MIDI channel. One object per build.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "format/module_writer.h"
#include "orvo/bank.h"
#include "orvo/build_drops.h"
#include "orvo/build_routes.h"

namespace orvo::tool {

class StandardControls {
 public:
  // `plays`: the MIDI channels with notes; `engineOf`: the engine channel
  // of each MIDI channel; `drumEngine`: for the drum channel, the engine
  // channel of each key (empty: no split); `follows`: what each patch of
  // the tune follows (addStandardRoutes).
  StandardControls(const Bank& bank, Tune& tune, DropLog& drops, const std::array<bool, kChannelCount>& plays,
                   const std::array<int, kChannelCount>& engineOf,
                   const std::array<std::vector<int>, kChannelCount>& drumEngine, const std::vector<Follows>& follows);

  // The patch an engine channel starts with. Its program change and
  // controls go out with its first note, so that a program change of the
  // file before that note (at tick 0 often) selects the patch it starts on.
  void start(int engine, int patch) { startPatch_[engine] = patch; }

  // A channel message of a MIDI channel that plays, at module tick `time`.
  void event(const Placed& p, uint32_t time);

  // One line per MIDI channel for what it cannot carry, with counts.
  void report(const std::string& midiName, std::vector<std::string>& warnings) const;

  // At the end of the file the pedal is lifted and the notes still held
  // are released, so that the tune ends; returns how many were held.
  int finish(uint32_t time);

 private:
  struct Midi {
    int volume = 100, expression = 127, pan = 64, modulation = 0, pressure = 0, bend = 8192;
    int reverb = kDefaultReverbSend, chorus = 0;
    int bendCents = 200;  // RPN 0, in cents
    int rpn = 0x3FFF;
    bool nrpn = false;  // data entry goes to an NRPN
    bool sustain = false;
    std::array<int, 128> held{}, pending{};
  };

  struct Dropped {
    const Placed* first;
    int count;
  };
  static int bendSteps(const Midi& m);  // the bend in sixteenths of a semitone
  // Counts an event of MIDI channel `c` that is not carried; `patch`: the
  // patch in force does not follow it.
  void notCarried(int c, const std::string& what, const Placed& p, bool patch = false);
  bool patchFollows(int c, Control control) const;
  bool engineFollows(int engine, Control control) const;
  int programPatch(int program) const;
  int noteEngine(int c, int key) const;
  int midiOf(int engine) const;  // the MIDI channel whose controls an engine channel follows
  int value(int engine, int controller) const;  // of the MIDI channel it follows, for its patch
  void send(int engine, int controller, uint32_t time, uint32_t track);
  void sendAll(int c, int controller, uint32_t time, uint32_t track);
  void program(int engine, int patch, uint32_t time, uint32_t track);
  void note(int engine, uint32_t time, uint32_t track, int key, int velocity);
  void releasePending(int c, uint32_t time, uint32_t track);

  const Bank& bank_;
  Tune& tune_;
  DropLog& drops_;
  const std::array<bool, kChannelCount>& plays_;
  const std::array<int, kChannelCount>& engineOf_;
  const std::array<std::vector<int>, kChannelCount>& drumEngine_;
  const std::vector<Follows>& follows_;
  std::array<Midi, kChannelCount> midi_;
  std::array<std::array<int, 8>, kChannelCount> lastSent_;
  std::array<int, kChannelCount> patch_;  // in force; -1 before the first note
  std::array<int, kChannelCount> startPatch_{};
  std::array<std::map<std::string, Dropped>, kChannelCount> dropped_;
};

}  // namespace orvo::tool
