// Writing a tune module from lists.
#include "format/module_writer.h"

#include <algorithm>

namespace orvo {

// Lowest byte first, the order readU32 expects: 0x01020304 is written as 04 03 02 01.
void appendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One list of records of 3 + valueCount bytes in byte planes: the three
// delta planes, then one plane per value holding the step from the value
// before (modulo 256).
void appendList(std::vector<uint8_t>& out, const std::vector<TuneRecord>& list, int valueCount) {
  const size_t n = list.size();
  appendU32(out, static_cast<uint32_t>(n));
  size_t base = out.size();
  // The whole list is sized up front because one record's bytes are scattered over the planes.
  // With two records of 5 bytes, record 1 fills offsets 1, 3, 5, 7 and 9 from `base`.
  out.resize(base + n * (kDeltaBytes + valueCount));
  uint32_t lastTime = 0;
  uint8_t running[2] = {0, 0};
  for (size_t i = 0; i < n; ++i) {
    // Three bytes of the delta are stored, so the list must be in time order with gaps of at most
    // kMaxDelta.
    uint32_t delta = list[i].time - lastTime;
    lastTime = list[i].time;
    for (int b = 0; b < kDeltaBytes; ++b) out[base + b * n + i] = static_cast<uint8_t>(delta >> (8 * b));
    for (int v = 0; v < valueCount; ++v) {
      // The cast wraps a falling value: from 60 to 56 the step is 252, and adding it modulo 256
      // gives 56 again.
      out[base + (kDeltaBytes + v) * n + i] = static_cast<uint8_t>(list[i].value[v] - running[v]);
      running[v] = list[i].value[v];
    }
  }
}

// Global events: delta planes, then the tempos as a plain array, then the
// three time-signature planes; values absolute.
void appendGlobalEvents(std::vector<uint8_t>& out, const std::vector<TuneGlobalEvent>& events) {
  const size_t g = events.size();
  appendU32(out, static_cast<uint32_t>(g));
  size_t base = out.size();
  out.resize(base + kGlobalEventBytes * g);
  uint32_t lastTime = 0;
  for (size_t i = 0; i < g; ++i) {
    const TuneGlobalEvent& e = events[i];
    uint32_t delta = e.time - lastTime;
    lastTime = e.time;
    for (int b = 0; b < kDeltaBytes; ++b) out[base + b * g + i] = static_cast<uint8_t>(delta >> (8 * b));
    // Each tempo's four bytes stay together, unlike the planes around them. With two events, the
    // tempo of event 1 lies at offsets 10 to 13 and the signature planes start at 14.
    for (int b = 0; b < kTempoBytes; ++b)
      out[base + kDeltaBytes * g + kTempoBytes * i + b] = static_cast<uint8_t>(e.tempo >> (8 * b));
    const uint8_t signature[kTimeSignatureBytes] = {e.numerator, e.denominator, e.third};
    for (int k = 0; k < kTimeSignatureBytes; ++k)
      out[base + (kDeltaBytes + kTempoBytes + k) * g + i] = signature[k];
  }
}

// The route count is a single byte, so a patch can carry at most 255 routes. The length must agree
// with patchLength, which works it out from that count.
std::vector<uint8_t> patchBytes(const TunePatch& patch) {
  std::vector<uint8_t> bytes(patch.params.begin(), patch.params.end());
  bytes.push_back(patch.polyphony);
  bytes.push_back(static_cast<uint8_t>(patch.routes.size()));
  for (const TuneRoute& r : patch.routes) bytes.insert(bytes.end(), {r.source, r.amount, r.destination});
  return bytes;
}

// Offsets count from the map's start, and the first equals the table's size, from which patchCount
// gets the number of patches. Patches of 90 and 96 bytes get offsets 8 and 98 in a map of 194
// bytes. The bytes go in unchecked, and no patches give an empty map, which readModule refuses.
std::vector<uint8_t> writeRawPatchMap(const std::vector<std::vector<uint8_t>>& patches) {
  std::vector<uint8_t> map;
  uint32_t offset = static_cast<uint32_t>(kPatchOffsetBytes * patches.size());
  for (const auto& p : patches) {
    appendU32(map, offset);
    offset += static_cast<uint32_t>(p.size());
  }
  for (const auto& p : patches) map.insert(map.end(), p.begin(), p.end());
  return map;
}

std::vector<uint8_t> writePatchMap(const std::vector<TunePatch>& patches) {
  std::vector<std::vector<uint8_t>> raw;
  raw.reserve(patches.size());
  for (const TunePatch& p : patches) raw.push_back(patchBytes(p));
  return writeRawPatchMap(raw);
}

// Speech block: count, offsets from the block's start, zero-ended texts.
std::vector<uint8_t> writeSpeechBlock(const std::vector<std::string>& texts) {
  std::vector<uint8_t> speech;
  appendU32(speech, static_cast<uint32_t>(texts.size()));
  // The first text follows the count and table, and each takes one byte more than its length. For
  // "hi" and an empty text the offsets are 12 and 15, and the block is 16 bytes.
  uint32_t offset = static_cast<uint32_t>(kCountBytes + 4 * texts.size());
  for (const std::string& text : texts) {
    appendU32(speech, offset);
    offset += static_cast<uint32_t>(text.size() + 1);
  }
  for (const std::string& text : texts) {
    speech.insert(speech.end(), text.begin(), text.end());
    speech.push_back(0);
  }
  return speech;
}

// Takes the last record of each list as its latest, so the lists must be in time order. Channels
// without notes are passed over because writeModule leaves out their other lists. An empty tune
// gives 0.
uint32_t songLength(const Tune& tune) {
  uint32_t last = 0;
  auto scan = [&last](const std::vector<TuneRecord>& list) {
    if (!list.empty()) last = std::max(last, list.back().time);
  };
  if (!tune.globalEvents.empty()) last = tune.globalEvents.back().time;
  for (const TuneChannel& c : tune.channels) {
    if (c.notes.empty()) continue;
    scan(c.notes);
    scan(c.programs);
    scan(c.bends);
    for (const auto& list : c.controllers) scan(list);
  }
  return last;
}

// Writes the parts in the order walk::module reads them, so a change to one needs the same change
// in the other. Block limits and parameter ranges are not checked here.
std::vector<uint8_t> writeModule(const Tune& tune) {
  std::vector<uint8_t> out;
  appendU32(out, tune.ticksPerBeat);
  appendU32(out, songLength(tune));
  appendGlobalEvents(out, tune.globalEvents);
  for (const TuneChannel& c : tune.channels) {
    if (c.notes.empty()) {
      // The zero count is the channel's entire block; the reader goes straight on to the next
      // channel after it.
      appendU32(out, 0);
      continue;
    }
    appendList(out, c.notes, kValueCount[kNoteList]);
    appendList(out, c.programs, kValueCount[kProgramList]);
    appendList(out, c.bends, kValueCount[kPitchBendList]);
    for (const auto& list : c.controllers) appendList(out, list, kValueCount[kControllerList1]);
  }
  // The size must directly precede the block, since readTune fetches it from the four bytes before
  // globalParams.
  appendU32(out, static_cast<uint32_t>(tune.globalParams.size()));
  out.insert(out.end(), tune.globalParams.begin(), tune.globalParams.end());
  const std::vector<uint8_t> map = writePatchMap(tune.patches);
  appendU32(out, static_cast<uint32_t>(map.size()));
  out.insert(out.end(), map.begin(), map.end());
  const std::vector<uint8_t> speech = writeSpeechBlock(tune.speechTexts);
  appendU32(out, static_cast<uint32_t>(speech.size()));
  out.insert(out.end(), speech.begin(), speech.end());
  return out;
}

}  // namespace orvo
