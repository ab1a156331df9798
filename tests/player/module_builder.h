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

namespace orvo::test {

struct Record {
  uint32_t time;      // absolute tick
  uint8_t value[2];   // played values (second unused by programs and controllers)
};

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
  std::vector<uint8_t> p(90 + 3 * routes, 0);
  p[0] = 64;  // pan centre
  p[1] = 64;  // transpose
  for (int osc = 0; osc < 3; ++osc) {
    p[4 + 6 * osc] = 64;  // oscillator transpose
    p[5 + 6 * osc] = 64;  // detune
    p[6 + 6 * osc] = 64;  // colour
  }
  p[88] = polyphony;
  p[89] = uint8_t(routes);
  for (int r = 0; r < routes; ++r) {
    p[90 + 3 * r] = 0;        // velocity
    p[90 + 3 * r + 1] = 64;   // amount 0
    p[90 + 3 * r + 2] = 100;  // no destination
  }
  return p;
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

namespace detail {

inline void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// k planes: delta low, middle, high, then one plane per value step.
inline void putList(std::vector<uint8_t>& out, const std::vector<Record>& records, int values) {
  const size_t n = records.size();
  std::vector<std::vector<uint8_t>> planes(3 + values, std::vector<uint8_t>(n));
  uint32_t last = 0;
  uint8_t running[2] = {0, 0};
  for (size_t i = 0; i < n; ++i) {
    const uint32_t delta = records[i].time - last;
    last = records[i].time;
    planes[0][i] = uint8_t(delta);
    planes[1][i] = uint8_t(delta >> 8);
    planes[2][i] = uint8_t(delta >> 16);
    for (int v = 0; v < values; ++v) {
      planes[3 + v][i] = uint8_t(records[i].value[v] - running[v]);
      running[v] = records[i].value[v];
    }
  }
  for (const auto& plane : planes) out.insert(out.end(), plane.begin(), plane.end());
}

}  // namespace detail

inline std::vector<uint8_t> buildModule(const TestModule& tune, ModuleLayout* layout = nullptr) {
  using detail::putU32;
  ModuleLayout l;
  std::vector<uint8_t> out;
  auto count = [&](const std::string& name, uint32_t v) {
    l.counts.push_back({name, out.size()});
    putU32(out, v);
  };
  putU32(out, tune.ticksPerBeat);
  putU32(out, tune.songLength);
  const size_t g = tune.globals.size();
  count("global event count", uint32_t(g));
  {
    std::vector<uint8_t> planes(10 * g);
    uint32_t last = 0;
    for (size_t i = 0; i < g; ++i) {
      const GlobalRecord& r = tune.globals[i];
      const uint32_t delta = r.time - last;
      last = r.time;
      planes[i] = uint8_t(delta);
      planes[g + i] = uint8_t(delta >> 8);
      planes[2 * g + i] = uint8_t(delta >> 16);
      for (int b = 0; b < 4; ++b) planes[3 * g + 4 * i + b] = uint8_t(r.tempo >> (8 * b));
      for (int k = 0; k < 3; ++k) planes[(7 + k) * g + i] = r.signature[k];
    }
    out.insert(out.end(), planes.begin(), planes.end());
  }
  for (int ch = 0; ch < 16; ++ch) {
    const TestChannel& c = tune.channels[ch];
    const std::string name = "channel " + std::to_string(ch);
    count(name + " notes count", uint32_t(c.notes.size()));
    if (c.notes.empty()) continue;
    l.listAt[ch][0] = out.size();
    detail::putList(out, c.notes, 2);
    count(name + " programs count", uint32_t(c.programs.size()));
    l.listAt[ch][1] = out.size();
    detail::putList(out, c.programs, 1);
    count(name + " pitch bends count", uint32_t(c.pitchBends.size()));
    l.listAt[ch][2] = out.size();
    detail::putList(out, c.pitchBends, 2);
    for (int k = 0; k < 7; ++k) {
      count(name + " controller " + std::to_string(k + 1) + " count",
            uint32_t(c.controllers[k].size()));
      l.listAt[ch][3 + k] = out.size();
      detail::putList(out, c.controllers[k], 1);
    }
  }
  count("global parameters size", uint32_t(tune.globalParams.size()));
  l.globalParamsAt = out.size();
  out.insert(out.end(), tune.globalParams.begin(), tune.globalParams.end());

  std::vector<uint8_t> map;
  uint32_t offset = uint32_t(4 * tune.patches.size());
  for (const auto& p : tune.patches) {
    putU32(map, offset);
    offset += uint32_t(p.size());
  }
  for (const auto& p : tune.patches) map.insert(map.end(), p.begin(), p.end());
  count("patch map size", uint32_t(map.size()));
  l.patchMapAt = out.size();
  out.insert(out.end(), map.begin(), map.end());

  std::vector<uint8_t> speech;
  if (tune.rawSpeech) {
    speech = *tune.rawSpeech;
  } else {
    putU32(speech, uint32_t(tune.texts.size()));
    uint32_t at = uint32_t(4 + 4 * tune.texts.size());
    for (const auto& t : tune.texts) {
      putU32(speech, at);
      at += uint32_t(t.size() + 1);
    }
    for (const auto& t : tune.texts) {
      speech.insert(speech.end(), t.begin(), t.end());
      speech.push_back(0);
    }
  }
  count("speech size", uint32_t(speech.size()));
  l.speechAt = out.size();
  out.insert(out.end(), speech.begin(), speech.end());
  if (layout) *layout = l;
  return out;
}

inline void setU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace orvo::test
