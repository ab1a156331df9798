// A module's lists from the view the checked reader fills: times summed from
// the deltas, values from the running steps, patches and texts copied out.
#include <algorithm>
#include <string>

#include "format/module_reader.h"
#include "format/module_writer.h"

namespace orvo {

namespace {

// Undoes the delta and step coding of one list. Deltas 10 and 5 become times 10 and 15; value
// steps 60 and 252 become 60 and 56, since 60 + 252 wraps at 256. An empty list gives an empty
// vector.
std::vector<TuneRecord> records(const uint8_t* list, uint32_t count, int values) {
  std::vector<TuneRecord> out(count);
  uint32_t time = 0;
  uint8_t running[2] = {0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    time += recordDelta(list, count, i);
    out[i].time = time;
    for (int v = 0; v < values; ++v) {
      running[v] = static_cast<uint8_t>(running[v] + list[(kDeltaBytes + v) * count + i]);
      out[i].value[v] = running[v];
    }
  }
  return out;
}

}  // namespace

// The tune is reset first, so a refused module leaves it empty. Everything after readModule
// indexes by counts and offsets without checks, relying on those the reader has made.
bool readTune(const uint8_t* data, size_t size, Tune& tune, std::string& error) {
  tune = Tune{};
  TuneModule m;
  if (!readModule(m, data, size, error)) return false;
  tune.ticksPerBeat = m.ticksPerBeat;

  const uint32_t g = m.globalEventCount;
  uint32_t time = 0;
  for (uint32_t i = 0; i < g; ++i) {
    time += recordDelta(m.globalEvents, g, i);
    tune.globalEvents.push_back({time, globalTempo(m.globalEvents, g, i), globalSignature(m.globalEvents, g, i, 0),
                                 globalSignature(m.globalEvents, g, i, 1), globalSignature(m.globalEvents, g, i, 2),
                                 0});
  }

  for (int c = 0; c < kChannelCount; ++c) {
    const ChannelView& view = m.channels[c];
    // The walk stores no list pointers for a channel without notes, so it keeps its default, empty
    // lists.
    if (view.counts[kNoteList] == 0) continue;
    TuneChannel& ch = tune.channels[c];
    // Indexed by ChannelList; the loop fills slots 3 to 9 with the controllers.
    std::vector<TuneRecord>* lists[kUsedListsPerChannel] = {&ch.notes, &ch.programs, &ch.bends};
    for (int k = 0; k < kControllersPerChannel; ++k) lists[kControllerList1 + k] = &ch.controllers[k];
    for (int l = 0; l < kUsedListsPerChannel; ++l) *lists[l] = records(view.lists[l], view.counts[l], kValueCount[l]);
  }

  // The block's size field lies just before it.
  const uint32_t globalSize = readU32(m.globalParams - kCountBytes);
  tune.globalParams.assign(m.globalParams, m.globalParams + globalSize);

  const uint32_t patches = patchCount(m.patchMap);
  for (uint32_t p = 0; p < patches; ++p) {
    const uint8_t* patch = patchAt(m.patchMap, p);
    TunePatch tp;
    // A patch's bytes hold no name, so one is made from its index.
    tp.name = "program " + std::to_string(p);
    std::copy(patch, patch + kPatchParamCount, tp.params.begin());
    tp.polyphony = patch[kPatchPolyphonyByte];
    const uint8_t* route = patch + kPatchHeaderBytes;
    for (int r = 0; r < patch[kPatchRouteCountByte]; ++r, route += kModRouteBytes)
      tp.routes.push_back({route[0], route[1], route[2]});
    tune.patches.push_back(std::move(tp));
  }

  // Without a speech block the view's slots hold the blank text; the tune then gets no texts
  // rather than 256 blanks. Each copy ends at the zero byte checkSpeech has found.
  if (m.speechBlock) {
    const uint32_t texts = readU32(m.speechBlock);
    for (uint32_t t = 0; t < texts; ++t) tune.speechTexts.emplace_back(m.speechTexts[t]);
  }
  return true;
}

}  // namespace orvo
