// Builds tune modules for tests from absolute record times and played values,
// so a test states what should be heard and the builder does the byte planes,
// delta times and running-value steps. It also tells where each count and
// size field lies, for tests that break a module on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/module_writer.h"
#include "format/params.h"

namespace orvo::test {

// Absolute tick and played values (the second unused by programs and controllers).
using Record = TuneRecord;

struct GlobalRecord {
  uint32_t time;
  uint32_t tempo;     // microseconds per beat
  uint8_t signature[3] = {4, 4, 8};
};

struct TestChannel {
  std::vector<Record> notes;       // note number, velocity (0 = note off)
  std::vector<Record> programs;
  std::vector<Record> pitchBends;  // first, second value
  std::array<std::vector<Record>, 7> controllers;  // controllers 1..7
};

// A patch of 90 + 3 * routes bytes: neutral parameters, the given polyphony.
inline std::vector<uint8_t> makePatch(uint8_t polyphony = 4, int routes = 0) {
  TunePatch p;
  p.params[param::pan] = 64;
  p.params[param::transpose] = 64;
  for (int osc = 0; osc < 3; ++osc) {
    p.params[param::osc1Transpose + param::kOscStride * osc] = 64;
    p.params[param::osc1Detune + param::kOscStride * osc] = 64;
    p.params[param::osc1Color + param::kOscStride * osc] = 64;
  }
  p.polyphony = polyphony;
  // velocity at amount 0 to no destination
  p.routes.assign(size_t(routes), TuneRoute{0, 64, 100});
  return patchBytes(p);
}

struct TestModule {
  uint32_t ticksPerBeat = 128;
  uint32_t songLength = 0;
  std::vector<GlobalRecord> globals;
  std::array<TestChannel, 16> channels;
  std::vector<uint8_t> globalParams = std::vector<uint8_t>(23, 0);
  std::vector<std::vector<uint8_t>> patches = {makePatch()};
  // Speech: texts make a block of count, offsets and zero-ended texts;
  // rawSpeech replaces the whole block (its size field says rawSpeech.size()).
  std::vector<std::string> texts;
  std::optional<std::vector<uint8_t>> rawSpeech;
};

// Where the fields of a built module lie.
struct ModuleLayout {
  struct Field {
    std::string name;  // e.g. "channel 3 notes count", "patch map size"
    size_t offset;
  };
  std::vector<Field> counts;  // every 4-byte count or size field, in file order
  size_t globalParamsAt = 0;
  size_t patchMapAt = 0;
  size_t speechAt = 0;     // first byte of the speech block (its text count)
  size_t listAt[16][10] = {};  // first byte of each channel list
  size_t countAt(const std::string& name) const {
    for (const Field& f : counts)
      if (f.name == name) return f.offset;
    return size_t(-1);
  }
};

inline std::vector<uint8_t> buildModule(const TestModule& tune, ModuleLayout* layout = nullptr) {
  ModuleLayout l;
  std::vector<uint8_t> out;
  auto count = [&](const std::string& name) { l.counts.push_back({name, out.size()}); };
  appendU32(out, tune.ticksPerBeat);
  appendU32(out, tune.songLength);
  std::vector<TuneGlobalEvent> globals;
  for (const GlobalRecord& r : tune.globals)
    globals.push_back({r.time, r.tempo, r.signature[0], r.signature[1], r.signature[2], 0});
  count("global event count");
  appendGlobalEvents(out, globals);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const TestChannel& c = tune.channels[ch];
    const std::string name = "channel " + std::to_string(ch);
    if (c.notes.empty()) {
      count(name + " notes count");
      appendU32(out, 0);
      continue;
    }
    const std::vector<TuneRecord>* lists[kUsedListsPerChannel] = {&c.notes, &c.programs, &c.pitchBends};
    for (int k = 0; k < kControllersPerChannel; ++k) lists[kControllerList1 + k] = &c.controllers[k];
    for (int list = 0; list < kUsedListsPerChannel; ++list) {
      count(name + " " + kListNames[list] + " count");
      l.listAt[ch][list] = out.size() + kCountBytes;
      appendList(out, *lists[list], kValueCount[list]);
    }
  }
  count("global parameters size");
  appendU32(out, uint32_t(tune.globalParams.size()));
  l.globalParamsAt = out.size();
  out.insert(out.end(), tune.globalParams.begin(), tune.globalParams.end());

  const std::vector<uint8_t> map = writeRawPatchMap(tune.patches);
  count("patch map size");
  appendU32(out, uint32_t(map.size()));
  l.patchMapAt = out.size();
  out.insert(out.end(), map.begin(), map.end());

  const std::vector<uint8_t> speech = tune.rawSpeech ? *tune.rawSpeech : writeSpeechBlock(tune.texts);
  count("speech size");
  appendU32(out, uint32_t(speech.size()));
  l.speechAt = out.size();
  out.insert(out.end(), speech.begin(), speech.end());
  if (layout) *layout = l;
  return out;
}

inline void setU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace orvo::test
