// Writing a tune module from lists, and reading one back into lists.
#include "format/module_writer.h"

#include <algorithm>

namespace orvo {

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
  out.resize(base + n * (kDeltaBytes + valueCount));
  uint32_t lastTime = 0;
  uint8_t running[2] = {0, 0};
  for (size_t i = 0; i < n; ++i) {
    uint32_t delta = list[i].time - lastTime;
    lastTime = list[i].time;
    for (int b = 0; b < kDeltaBytes; ++b) out[base + b * n + i] = static_cast<uint8_t>(delta >> (8 * b));
    for (int v = 0; v < valueCount; ++v) {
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
    for (int b = 0; b < kTempoBytes; ++b)
      out[base + kDeltaBytes * g + kTempoBytes * i + b] = static_cast<uint8_t>(e.tempo >> (8 * b));
    const uint8_t signature[kTimeSignatureBytes] = {e.numerator, e.denominator, e.third};
    for (int k = 0; k < kTimeSignatureBytes; ++k)
      out[base + (kDeltaBytes + kTempoBytes + k) * g + i] = signature[k];
  }
}

std::vector<uint8_t> patchBytes(const TunePatch& patch) {
  std::vector<uint8_t> bytes(patch.params.begin(), patch.params.end());
  bytes.push_back(patch.polyphony);
  bytes.push_back(static_cast<uint8_t>(patch.routes.size()));
  for (const TuneRoute& r : patch.routes) bytes.insert(bytes.end(), {r.source, r.amount, r.destination});
  return bytes;
}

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

namespace {


class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool u32(uint32_t& v, const std::string& what, std::string& error) {
    if (size_ - pos_ < 4) {
      error = what + ": 4 bytes needed at offset " + std::to_string(pos_) + ", but the file ends at " +
              std::to_string(size_);
      return false;
    }
    v = read32(pos_);
    pos_ += 4;
    return true;
  }

  bool take(uint64_t bytes, size_t& start, const std::string& what, std::string& error) {
    if (bytes > size_ - pos_) {
      error = what + ": " + std::to_string(bytes) + " bytes needed at offset " + std::to_string(pos_) +
              ", but the file ends at " + std::to_string(size_);
      return false;
    }
    start = pos_;
    pos_ += static_cast<size_t>(bytes);
    return true;
  }

  bool list(std::vector<TuneRecord>& records, int valueCount, const std::string& what, std::string& error) {
    uint32_t n = 0;
    size_t start = 0;
    if (!u32(n, what, error) || !take(static_cast<uint64_t>(n) * (3 + valueCount), start, what, error)) return false;
    records.resize(n);
    uint64_t time = 0;
    uint8_t running[2] = {0, 0};
    for (uint32_t i = 0; i < n; ++i) {
      time += data_[start + i] | (data_[start + n + i] << 8) | (data_[start + 2 * n + i] << 16);
      if (time >= kNoEvent) {
        error = what + ": record " + std::to_string(i) + " lies beyond the last representable tick";
        return false;
      }
      records[i].time = static_cast<uint32_t>(time);
      for (int v = 0; v < valueCount; ++v) {
        running[v] = static_cast<uint8_t>(running[v] + data_[start + (3 + v) * n + i]);
        records[i].value[v] = running[v];
      }
    }
    return true;
  }

  uint32_t read32(size_t at) const {
    return data_[at] | (data_[at + 1] << 8) | (data_[at + 2] << 16) | (static_cast<uint32_t>(data_[at + 3]) << 24);
  }
  const uint8_t* at(size_t offset) const { return data_ + offset; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

const char* kControllerNames[7] = {"controller 1", "controller 2", "controller 3", "controller 4",
                                   "controller 5", "controller 6", "controller 7"};

}  // namespace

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

std::vector<uint8_t> writeModule(const Tune& tune) {
  std::vector<uint8_t> out;
  appendU32(out, tune.ticksPerBeat);
  appendU32(out, songLength(tune));
  appendGlobalEvents(out, tune.globalEvents);
  for (const TuneChannel& c : tune.channels) {
    if (c.notes.empty()) {
      appendU32(out, 0);
      continue;
    }
    appendList(out, c.notes, kValueCount[kNoteList]);
    appendList(out, c.programs, kValueCount[kProgramList]);
    appendList(out, c.bends, kValueCount[kPitchBendList]);
    for (const auto& list : c.controllers) appendList(out, list, kValueCount[kControllerList1]);
  }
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

bool readModule(const uint8_t* data, size_t size, Tune& tune, std::string& error) {
  tune = Tune{};
  Reader r(data, size);
  uint32_t songLengthField = 0, g = 0;
  size_t start = 0;
  if (!r.u32(tune.ticksPerBeat, "ticksPerBeat", error) || !r.u32(songLengthField, "songLength", error) ||
      !r.u32(g, "global event count", error) || !r.take(10ull * g, start, "global events", error))
    return false;
  uint64_t time = 0;
  tune.globalEvents.resize(g);
  for (uint32_t i = 0; i < g; ++i) {
    const uint8_t* p = r.at(start);
    time += p[i] | (p[g + i] << 8) | (p[2 * g + i] << 16);
    TuneGlobalEvent& e = tune.globalEvents[i];
    e.time = static_cast<uint32_t>(time);
    e.tempo = r.read32(start + 3 * g + 4 * i);
    e.numerator = p[7 * g + i];
    e.denominator = p[8 * g + i];
    e.third = p[9 * g + i];
  }
  for (int c = 0; c < kChannelCount; ++c) {
    TuneChannel& ch = tune.channels[c];
    std::string name = "channel " + std::to_string(c);
    if (!r.list(ch.notes, 2, name + " notes", error)) return false;
    if (ch.notes.empty()) continue;
    if (!r.list(ch.programs, 1, name + " programs", error) || !r.list(ch.bends, 2, name + " pitch bends", error))
      return false;
    for (int k = 0; k < 7; ++k)
      if (!r.list(ch.controllers[k], 1, name + " " + kControllerNames[k], error)) return false;
  }
  uint32_t sg = 0, sp = 0, ss = 0;
  if (!r.u32(sg, "global parameter size", error) || !r.take(sg, start, "global parameter block", error)) return false;
  tune.globalParams.assign(r.at(start), r.at(start) + sg);

  if (!r.u32(sp, "patch map size", error) || !r.take(sp, start, "patch map", error)) return false;
  const size_t mapStart = start;
  if (sp > 0) {
    if (sp < 4) {
      error = "patch map: " + std::to_string(sp) + " bytes cannot hold an offset table";
      return false;
    }
    uint32_t first = r.read32(mapStart);
    if (first % 4 != 0 || first == 0 || first > sp) {
      error = "patch map: the first offset " + std::to_string(first) + " does not end an offset table";
      return false;
    }
    uint32_t count = first / 4;
    for (uint32_t p = 0; p < count; ++p) {
      uint32_t offset = r.read32(mapStart + 4 * p);
      std::string what = "patch map: program " + std::to_string(p);
      if (offset > sp || sp - offset < static_cast<uint32_t>(kPatchHeaderBytes)) {
        error = what + " at offset " + std::to_string(offset) + " needs " + std::to_string(kPatchHeaderBytes) +
                " bytes, but the patch map ends at " + std::to_string(sp);
        return false;
      }
      const uint8_t* patch = r.at(mapStart + offset);
      uint32_t routes = patch[kPatchRouteCountByte];
      if (sp - offset < kPatchHeaderBytes + kModRouteBytes * routes) {
        error = what + ": " + std::to_string(routes) + " routes run past the end of the patch map";
        return false;
      }
      TunePatch tp;
      tp.name = "program " + std::to_string(p);
      std::copy(patch, patch + tp.params.size(), tp.params.begin());
      tp.polyphony = patch[kPatchPolyphonyByte];
      for (uint32_t k = 0; k < routes; ++k) {
        const uint8_t* route = patch + kPatchHeaderBytes + kModRouteBytes * k;
        tp.routes.push_back({route[0], route[1], route[2]});
      }
      tune.patches.push_back(std::move(tp));
    }
  }

  if (!r.u32(ss, "speech size", error)) return false;
  if (ss >= 1 && ss <= kMaxSpeechBlockBytes) {
    if (!r.take(ss, start, "speech block", error)) return false;
    if (ss < 4) {
      error = "speech block: " + std::to_string(ss) + " bytes cannot hold the text count";
      return false;
    }
    uint32_t count = r.read32(start);
    if (count > (ss - 4) / 4) {
      error = "speech block: " + std::to_string(count) + " text offsets do not fit its " + std::to_string(ss) + " bytes";
      return false;
    }
    for (uint32_t t = 0; t < count; ++t) {
      uint32_t offset = r.read32(start + 4 + 4 * t);
      const uint8_t* block = r.at(start);
      uint32_t end = offset;
      while (end < ss && block[end] != 0) ++end;
      if (offset >= ss || end >= ss) {
        error = "speech block: text " + std::to_string(t) + " at offset " + std::to_string(offset) +
                " has no end inside the block";
        return false;
      }
      tune.speechTexts.emplace_back(reinterpret_cast<const char*>(block + offset), end - offset);
    }
  }
  return true;
}

}  // namespace orvo
