// The one walk over a module's layout, shared by the two readers
// (format/module_reader.h). `In` is the source: Trusted reads where the
// counts say; the checked source in module_reader.cpp refuses anything that
// leaves the file. The walk is kept free of strings on the trusted path, so
// the player's own reader stays small and allocates nothing.
#pragma once

#include <cstdint>

#include "format/layout.h"
#include "format/module_view.h"

namespace orvo::walk {

// The blank text every slot gets when a module carries no speech block.
inline constexpr char kBlankText[] = " ";

// Where in the file a field lies, for messages: a named part, or a channel
// (and one of its lists).
struct Place {
  const char* name;
  int channel = -1;
  int list = -1;
};

// Reads where the counts say; the walk itself checks the block limits.
struct Trusted {
  static constexpr bool kChecked = false;
  const uint8_t* data;
  uint64_t at = 0;

  template <class Message>
  bool fail(const Place&, Message&&) {
    return false;
  }
  bool field(const Place&, const char*, uint32_t& value) {
    value = readU32(data + at);
    at += kCountBytes;
    return true;
  }
  bool list(const Place&, uint32_t count, int recordBytes, const uint8_t*& start) {
    start = data + at;
    at += uint64_t(count) * uint64_t(recordBytes);
    return true;
  }
  bool block(const Place&, uint32_t bytes, const uint8_t*& start) {
    start = data + at;
    at += bytes;
    return true;
  }
  int overLimit(const char*, uint32_t, uint32_t) const { return 0; }  // no message to make
};

// Header, global events, 16 channel blocks, global parameters, patch map,
// speech block. Every field of `m` is set, every speech slot too.
template <class In>
bool module(In& in, TuneModule& m) {
  m = TuneModule{};
  const Place header{"header"};
  if (!in.field(header, "ticksPerBeat", m.ticksPerBeat) || !in.field(header, "songLength", m.songLength) ||
      !in.field(header, "the global event count", m.globalEventCount))
    return false;
  if constexpr (In::kChecked) {
    if (!in.checkTicksPerBeat(header, m.ticksPerBeat)) return false;
  }
  m.ticksPerBeatScaled = m.ticksPerBeat * kTicksPerBeatScale;
  if (!in.list(Place{"global events"}, m.globalEventCount, kGlobalEventBytes, m.globalEvents)) return false;

  for (int ch = 0; ch < kChannelCount; ++ch) {
    ChannelView& view = m.channels[ch];
    if (!in.field(Place{"", ch}, "the note count", view.counts[kNoteList])) return false;
    if (view.counts[kNoteList] == 0) continue;
    for (int l = 0; l < kUsedListsPerChannel; ++l) {
      const Place place{"", ch, l};
      if (l != kNoteList && !in.field(place, "the record count", view.counts[l])) return false;
      if (!in.list(place, view.counts[l], kRecordBytes[l], view.lists[l])) return false;
    }
  }

  const Place globals{"global parameters"};
  uint32_t globalSize = 0;
  if (!in.field(globals, "the block size", globalSize)) return false;
  if (globalSize > kMaxGlobalParamBytes)
    return in.fail(globals, [&] { return in.overLimit("the block size", globalSize, kMaxGlobalParamBytes); });
  if constexpr (In::kChecked) {
    if (!in.checkGlobalSize(globals, globalSize)) return false;
  }
  if (!in.block(globals, globalSize, m.globalParams)) return false;

  const Place map{"patch map"};
  uint32_t patchMapSize = 0;
  if (!in.field(map, "the map size", patchMapSize)) return false;
  if (patchMapSize > kMaxPatchMapBytes)
    return in.fail(map, [&] { return in.overLimit("the map size", patchMapSize, kMaxPatchMapBytes); });
  if (!in.block(map, patchMapSize, m.patchMap)) return false;

  const Place speech{"speech block"};
  uint32_t speechSize = 0;
  if (!in.field(speech, "the block size", speechSize)) return false;
  if (speechSize == 0 || speechSize > kMaxSpeechBlockBytes) {
    for (const char*& text : m.speechTexts) text = kBlankText;
  } else {
    if (!in.block(speech, speechSize, m.speechBlock)) return false;
    if constexpr (In::kChecked) {
      if (!in.checkSpeech(m.speechBlock, speechSize)) return false;
    }
    const uint32_t textCount = readU32(m.speechBlock);
    // The table has 256 slots; the checked reader refuses more texts, and
    // the compiled-in module has none over.
    for (uint32_t i = 0; i < textCount && i < uint32_t(kSpeechTextSlots); ++i)
      m.speechTexts[i] =
          reinterpret_cast<const char*>(m.speechBlock + readU32(m.speechBlock + kCountBytes + 4 * i));
  }

  if constexpr (In::kChecked) {
    if (!in.checkGlobals(m.globalParams) || !in.checkPatchMap(m.patchMap, patchMapSize)) return false;
  }
  return true;
}

}  // namespace orvo::walk
