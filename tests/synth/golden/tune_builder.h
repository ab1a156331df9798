// A small tune module builder for the golden renders: one patch per program,
// a program change per used channel at tick 0, and a list of notes; the
// builder writes the byte planes, delta times and running-value steps.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "format/module_writer.h"
#include "format/params.h"

namespace orvo::golden {

struct Patch {
  std::array<uint8_t, kPatchHeaderBytes> bytes{};
  std::vector<std::array<uint8_t, 3>> routes;  // source, amount, destination
  uint8_t& operator[](int i) { return bytes[i]; }
};

struct Note {
  uint32_t tick;
  uint8_t channel, note, velocity;  // velocity 0 = note off
};

struct Tune {
  uint32_t ticksPerBeat = 128;
  uint32_t tempo = 500000;  // one beat = 22050 frames at 44,100 Hz
  std::array<uint8_t, 23> globals{};
  std::vector<Patch> patches;
  std::array<uint8_t, 16> program{};  // program of each channel, set at tick 0
  std::vector<Note> notes;
};

inline std::vector<uint8_t> build(const Tune& tune) {
  std::vector<uint8_t> out;
  appendU32(out, tune.ticksPerBeat);
  uint32_t end = 0;
  for (const Note& n : tune.notes) end = std::max(end, n.tick);
  appendU32(out, end);
  appendGlobalEvents(out, {{0, tune.tempo, 4, 4, 8, 0}});  // the tempo at tick 0
  for (int ch = 0; ch < kChannelCount; ++ch) {
    std::vector<TuneRecord> notes;
    for (const Note& n : tune.notes)
      if (n.channel == ch) notes.push_back({n.tick, {n.note, n.velocity}});
    std::stable_sort(notes.begin(), notes.end(),
                     [](const TuneRecord& a, const TuneRecord& b) { return a.time < b.time; });
    if (notes.empty()) {
      appendU32(out, 0);
      continue;
    }
    appendList(out, notes, kValueCount[kNoteList]);
    appendList(out, {{0, {tune.program[ch], 0}}}, kValueCount[kProgramList]);  // program at tick 0
    for (int list = kPitchBendList; list < kUsedListsPerChannel; ++list) appendList(out, {}, kValueCount[list]);
  }
  appendU32(out, static_cast<uint32_t>(tune.globals.size()));
  out.insert(out.end(), tune.globals.begin(), tune.globals.end());
  std::vector<TunePatch> patches;
  for (const Patch& patch : tune.patches) {
    TunePatch p;
    std::copy(patch.bytes.begin(), patch.bytes.begin() + kPatchParamCount, p.params.begin());
    p.polyphony = patch.bytes[kPatchPolyphonyByte];
    for (const auto& r : patch.routes) p.routes.push_back({r[0], r[1], r[2]});
    patches.push_back(std::move(p));
  }
  const std::vector<uint8_t> map = writePatchMap(patches);
  appendU32(out, static_cast<uint32_t>(map.size()));
  out.insert(out.end(), map.begin(), map.end());
  appendU32(out, 0);  // no speech block
  return out;
}

}  // namespace orvo::golden
