#include "orvo/build_controls.h"

#include <algorithm>
#include <cmath>

namespace orvo::tool {

StandardControls::StandardControls(const Bank& bank, Tune& tune, DropLog& drops,
                                   const std::array<bool, kChannelCount>& plays,
                                   const std::array<int, kChannelCount>& engineOf,
                                   const std::array<std::vector<int>, kChannelCount>& drumEngine)
    : bank_(bank), tune_(tune), drops_(drops), plays_(plays), engineOf_(engineOf), drumEngine_(drumEngine) {
  for (Midi& m : midi_) m = Midi{};
  lastSent_.fill({-1, -1, -1, -1, -1, -1, -1, -1});
  patch_.fill(-1);
}

void StandardControls::event(const Placed& p, uint32_t time) {
  const SmfEvent& e = *p.event;
  const int c = e.status & 15;
  if (!plays_[c]) return;  // said once per channel by the caller
  Midi& m = midi_[c];
  const uint8_t kind = e.status & 0xF0;
  const bool drums = c == bank_.drumChannel;
  if (kind == 0x90 && e.data2 > 0) {
    const int engine = noteEngine(c, e.data1);
    if (patch_[engine] < 0) program(engine, startPatch_[engine], time, p.track);
    ++m.held[e.data1];
    note(engine, time, p.track, e.data1, e.data2);
    return;
  }
  if (kind == 0x80 || kind == 0x90) {
    if (m.held[e.data1] == 0) return;  // not sounding: nothing to release
    --m.held[e.data1];
    if (m.sustain)
      ++m.pending[e.data1];
    else
      note(noteEngine(c, e.data1), time, p.track, e.data1, 0);
    return;
  }
  if (kind == 0xC0) {
    if (drums || bank_.channelPatch[c] >= 0) return;  // the kit, or a pinned patch
    const int patch = programPatch(e.data1);
    const int engine = engineOf_[c];
    if (patch_[engine] < 0)
      startPatch_[engine] = patch;
    else if (patch != patch_[engine])
      program(engine, patch, time, p.track);
    return;
  }
  if (kind == 0xE0) {
    m.bend = e.data1 | (e.data2 << 7);
    sendAll(c, kBend, time, p.track);
    return;
  }
  if (kind != 0xB0) {
    drops_.add("pressure " + std::to_string(kind) + " channel " + std::to_string(c), p,
               "dropped: modules carry no key or channel pressure");
    return;
  }
  const int v = e.data2;
  switch (e.data1) {
    case 1: m.modulation = v; sendAll(c, kModulation, time, p.track); break;
    case 7: m.volume = v; sendAll(c, kVolume, time, p.track); break;
    case 11: m.expression = v; sendAll(c, kVolume, time, p.track); break;
    case 10: m.pan = v; sendAll(c, kPan, time, p.track); break;
    case 64:
      m.sustain = v >= 64;
      if (!m.sustain) releasePending(c, time, p.track);
      break;
    case 101: m.rpn = (m.rpn & 0x7F) | (v << 7); break;
    case 100: m.rpn = (m.rpn & (0x7F << 7)) | v; break;
    case 99: case 98: m.rpn = 0x3FFF; break;  // an NRPN: data entry is not for the bend range
    case 6: if (m.rpn == 0) m.bendCents = v * 100 + m.bendCents % 100; break;
    case 38: if (m.rpn == 0) m.bendCents = m.bendCents / 100 * 100 + std::min(v, 99); break;
    case 121:  // reset all controllers
      m.expression = 127;
      m.modulation = 0;
      m.bend = 8192;
      m.sustain = false;
      m.rpn = 0x3FFF;
      releasePending(c, time, p.track);
      for (int k : {kModulation, kBend, kVolume}) sendAll(c, k, time, p.track);
      break;
    case 120: case 123: case 124: case 125: case 126: case 127:  // all sound / notes off
      for (int key = 0; key < 128; ++key) {
        for (; m.held[key] > 0; --m.held[key]) note(noteEngine(c, key), time, p.track, key, 0);
        m.pending[key] = 0;
      }
      releasePending(c, time, p.track);
      break;
    case 0: case 32: break;  // bank select: the program map has one bank
    default: {
      auto& count = dropped_[c][e.data1];
      if (count++ == 0 && !firstDropped_[c]) firstDropped_[c] = &p;
      break;
    }
  }
}

void StandardControls::report(const std::string& midiName, std::vector<std::string>& warnings) const {
  for (int c = 0; c < kChannelCount; ++c) {
    if (dropped_[c].empty()) continue;
    std::string list;
    for (auto [controller, count] : dropped_[c])
      list += (list.empty() ? "" : ", ") + std::to_string(controller) + " (" + std::to_string(count) +
              (count == 1 ? " event)" : " events)");
    warnings.push_back(midiName + ": MIDI channel " + std::to_string(c + 1) + ": controllers " + list +
                       " dropped, the first at " + drops_.where(*firstDropped_[c]) +
                       "; the standard controls carry modulation (1), volume (7), pan (10), expression (11), "
                       "the sustain pedal (64) and the pitch-bend range (RPN 0)");
  }
}

int StandardControls::finish(uint32_t time) {
  int held = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    Midi& m = midi_[c];
    m.sustain = false;
    releasePending(c, time, 0);
    for (int key = 0; key < 128; ++key)
      for (; m.held[key] > 0; --m.held[key], ++held) note(noteEngine(c, key), time, 0, key, 0);
  }
  return held;
}

int StandardControls::programPatch(int program) const {
  if (bank_.programMap[program] >= 0) return bank_.programMap[program];
  if (bank_.programDefault >= 0) return bank_.programDefault;
  return std::min<int>(program, static_cast<int>(tune_.patches.size()) - 1);
}

int StandardControls::noteEngine(int c, int key) const {
  if (c == bank_.drumChannel && !drumEngine_[c].empty()) return drumEngine_[c][key];
  return engineOf_[c];
}

int StandardControls::midiOf(int engine) const {
  for (int c = 0; c < kChannelCount; ++c) {
    if (engineOf_[c] == engine) return c;
    if (c == bank_.drumChannel)
      for (int e : drumEngine_[c])
        if (e == engine) return c;
  }
  return engine;
}

int StandardControls::value(int c, int controller) const {
  const Midi& m = midi_[c];
  switch (controller) {
    case kModulation: return m.modulation;
    case kPan: return m.pan;
    case kBend: {
      const double semitones = m.bendCents / 100.0 * (m.bend - 8192) / 8192.0;
      return std::clamp(64 + static_cast<int>(std::lround(semitones * 16)), 0, 127);
    }
    default: {  // volume times expression, each squared: a gain
      const double gain = (m.volume / 127.0) * (m.volume / 127.0) * (m.expression / 127.0) * (m.expression / 127.0);
      return static_cast<int>(std::lround(gain * 127));
    }
  }
}

void StandardControls::send(int engine, int controller, uint32_t time, uint32_t track) {
  const int v = value(midiOf(engine), controller);
  int& last = lastSent_[engine][controller];
  if (v == last) return;
  last = v;
  TuneRecord r;
  r.time = time;
  r.track = track;
  r.value[0] = static_cast<uint8_t>(v);
  tune_.channels[engine].controllers[controller - 1].push_back(r);
}

void StandardControls::sendAll(int c, int controller, uint32_t time, uint32_t track) {
  if (c == bank_.drumChannel && !drumEngine_[c].empty()) {
    std::array<bool, kChannelCount> done{};
    for (int e : drumEngine_[c])
      if (!done[e]) {
        done[e] = true;
        if (patch_[e] >= 0) send(e, controller, time, track);
      }
    return;
  }
  if (patch_[engineOf_[c]] >= 0) send(engineOf_[c], controller, time, track);
}

// A program change clears controllers 1 to 6 in the engine: they go out
// again at the same tick, after it.
void StandardControls::program(int engine, int patch, uint32_t time, uint32_t track) {
  patch_[engine] = patch;
  TuneRecord r;
  r.time = time;
  r.track = track;
  r.value[0] = static_cast<uint8_t>(patch);
  tune_.channels[engine].programs.push_back(r);
  for (int k = 1; k <= 6; ++k) lastSent_[engine][k] = 0;
  for (int k : {kModulation, kPan, kBend, kVolume}) send(engine, k, time, track);
}

void StandardControls::note(int engine, uint32_t time, uint32_t track, int key, int velocity) {
  TuneRecord r;
  r.time = time;
  r.track = track;
  r.value[0] = static_cast<uint8_t>(key);
  r.value[1] = static_cast<uint8_t>(velocity);
  tune_.channels[engine].notes.push_back(r);
}

void StandardControls::releasePending(int c, uint32_t time, uint32_t track) {
  Midi& m = midi_[c];
  for (int key = 0; key < 128; ++key)
    for (; m.pending[key] > 0; --m.pending[key]) note(noteEngine(c, key), time, track, key, 0);
}

}  // namespace orvo::tool
