// A tune module held as plain lists (absolute times, absolute values), its
// writing into the module layout (byte planes, delta-coded times and values,
// little-endian) and the reverse for dumping a module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/layout.h"

namespace orvo {

struct TuneRecord {
  uint32_t time = 0;
  uint8_t value[2] = {0, 0};  // notes: note, velocity; bends: first, second; else value[0]
  uint32_t track = 0;         // source track, for messages
};

struct TuneGlobalEvent {
  uint32_t time = 0;
  uint32_t tempo = 500000;
  uint8_t numerator = 4;
  uint8_t denominator = 4;
  uint8_t third = 8;
  uint32_t track = 0;
};

struct TuneChannel {
  std::vector<TuneRecord> notes;
  std::vector<TuneRecord> programs;
  std::vector<TuneRecord> bends;
  std::array<std::vector<TuneRecord>, kControllersPerChannel> controllers;  // controllers 1..7
};

struct TuneRoute {
  uint8_t source = 0;
  uint8_t amount = 64;
  uint8_t destination = 0;
};

struct TunePatch {
  std::string name;
  std::array<uint8_t, kPatchParamCount> params{};
  uint8_t polyphony = 1;
  std::vector<TuneRoute> routes;
};

struct Tune {
  uint32_t ticksPerBeat = 128;
  std::vector<TuneGlobalEvent> globalEvents;
  std::array<TuneChannel, kChannelCount> channels;
  std::vector<uint8_t> globalParams;  // the block as written (22 bytes from a bank)
  std::vector<TunePatch> patches;
  std::vector<std::string> speechTexts;
};

// Time of the last record of any list, 0 for a tune without records.
uint32_t songLength(const Tune& tune);

// The module bytes. The tune must already fit the format (see checkTune in
// tools/orvo/build_tune.h): channels without notes carry nothing, deltas below 2^24.
std::vector<uint8_t> writeModule(const Tune& tune);

// The patch map alone (offset table and patches).
std::vector<uint8_t> writePatchMap(const std::vector<TunePatch>& patches);

// The pieces writeModule is made of, for tools and tests that put a module
// together themselves (or break one on purpose):
void appendU32(std::vector<uint8_t>& out, uint32_t value);
// A list's record count and its byte planes (deltas and value steps).
void appendList(std::vector<uint8_t>& out, const std::vector<TuneRecord>& list, int valueCount);
// The global event count and the global event list.
void appendGlobalEvents(std::vector<uint8_t>& out, const std::vector<TuneGlobalEvent>& events);
// One patch's bytes: parameters, polyphony, route count, routes.
std::vector<uint8_t> patchBytes(const TunePatch& patch);
// A patch map of patches given as bytes, each of its own length.
std::vector<uint8_t> writeRawPatchMap(const std::vector<std::vector<uint8_t>>& patches);
// The speech block of the texts: count, offsets, zero-ended texts.
std::vector<uint8_t> writeSpeechBlock(const std::vector<std::string>& texts);

// The reverse (module_lists.cpp): the lists of a module read by the checked
// reader (format/module_reader.h), patch names "program N". False with
// `error` naming the place and the fault when the bytes do not hold a
// well-formed module; times are sums of deltas modulo 2^32, so run the
// validator (player/module_validator.h) first for a module that must play.
bool readTune(const uint8_t* data, size_t size, Tune& tune, std::string& error);

}  // namespace orvo
