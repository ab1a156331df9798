/*
 * Turns the channel messages of a MIDI file into records on the tune's engine channel lists.
 * event() first updates the state of the MIDI channel in midi_; sendAll() then picks the engine
 * channels concerned, value() works out the module's number from that state, and send() appends it
 * if it differs from lastSent_. An engine channel gets no records before its first note, when
 * program() writes its patch and controls. start() belongs before the events, which must come in
 * time order because records are only appended, and finish() after the last of them.
 */
#include "orvo/build_controls.h"

#include <algorithm>
#include <cmath>

namespace orvo::tool {

// Apart from the state set up below, the object keeps only references: the bank, tune, log and
// tables must outlive it, and later changes to them are seen here.
StandardControls::StandardControls(const Bank& bank, Tune& tune, DropLog& drops,
                                   const std::array<bool, kChannelCount>& plays,
                                   const std::array<int, kChannelCount>& engineOf,
                                   const std::array<std::vector<int>, kChannelCount>& drumEngine,
                                   const std::vector<Follows>& follows)
    : bank_(bank),
      tune_(tune),
      drops_(drops),
      plays_(plays),
      engineOf_(engineOf),
      drumEngine_(drumEngine),
      follows_(follows) {
  for (Midi& m : midi_) m = Midi{};
  // No controller value is negative, so -1 lets a first value through, even a 0. Controllers count
  // from 1; slot 0 is unused.
  lastSent_.fill({-1, -1, -1, -1, -1, -1, -1, -1});
  patch_.fill(-1);
}

void StandardControls::event(const Placed& p, uint32_t time) {
  const SmfEvent& e = *p.event;
  const int c = e.status & 15;
  if (!plays_[c]) return;  // without notes it changes nothing audible
  Midi& m = midi_[c];
  const uint8_t kind = e.status & 0xF0;
  const bool drums = c == bank_.drumChannel;
  if (kind == 0x90 && e.data2 > 0) {
    const int engine = noteEngine(c, e.data1);
    // The first note on an engine channel writes its patch and controls at the note's own tick,
    // from whatever state the earlier messages have left.
    if (patch_[engine] < 0) program(engine, startPatch_[engine], time, p.track);
    // A count rather than a flag, since a key can be struck again before its release.
    ++m.held[e.data1];
    note(engine, time, p.track, e.data1, e.data2);
    return;
  }
  if (kind == 0x80 || kind == 0x90) {
    if (m.held[e.data1] == 0) return;  // not sounding: nothing to release
    --m.held[e.data1];
    // Under the pedal the key moves from held to pending, and its note-off is written when the
    // pedal lifts.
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
    // Before the first note a program change only replaces the start patch, so of several the last
    // counts. Later, one that picks the patch already in force is skipped, as its record would
    // clear the controllers for nothing.
    if (patch_[engine] < 0)
      startPatch_[engine] = patch;
    else if (patch != patch_[engine])
      program(engine, patch, time, p.track);
    return;
  }
  if (kind == 0xE0) {
    m.bend = e.data1 | (e.data2 << 7);
    // Controller 3 reaches 63 sixteenths of a semitone either way, and
    // controller 4 (where the patch follows it) 48 half semitones down, 79 up.
    const bool coarse = patchFollows(c, Control::CoarseBend);
    // In sixteenths of a semitone, with the ranges above: 63 + 48 * 8 = 447 down, just under 28
    // semitones, and 63 + 79 * 8 = 695 up, a little over 43.
    const int down = kBendSteps + (coarse ? kCoarseCentre * kCoarseStep : 0);
    const int up = kBendSteps + (coarse ? (127 - kCoarseCentre) * kCoarseStep : 0);
    if (bendSteps(m) < -down || bendSteps(m) > up)
      notCarried(c, coarse ? "pitch bends beyond 28 semitones down or 43 up (clamped there)"
                           : "pitch bends beyond 4 semitones (clamped there)", p);
    if (!patchFollows(c, Control::Bend) && m.bend != 8192) notCarried(c, "pitch bends", p, true);
    // value() splits one bend over both controllers, so both are offered at the same tick; send()
    // drops whichever has not changed.
    sendAll(c, kBendController, time, p.track);
    sendAll(c, kCoarseBendController, time, p.track);
    return;
  }
  if (kind == 0xD0) {  // channel pressure deepens the vibrato as the wheel does
    m.pressure = e.data1;
    if (!patchFollows(c, Control::Modulation) && m.pressure) notCarried(c, "channel pressure", p, true);
    sendAll(c, kModulationController, time, p.track);
    return;
  }
  if (kind != 0xB0) {
    notCarried(c, "key pressure", p);
    return;
  }
  const int v = e.data2;
  // The field is set first because value() reads it back. A control the patch does not follow is
  // reported, yet still stored and sent.
  auto control = [&](int& field, Control which, int controller) {
    field = v;
    if (!patchFollows(c, which)) notCarried(c, "controller " + std::to_string(e.data1), p, true);
    sendAll(c, controller, time, p.track);
  };
  switch (e.data1) {
    case 1: control(m.modulation, Control::Modulation, kModulationController); break;
    case 7: control(m.volume, Control::Volume, kVolumeController); break;
    case 11: control(m.expression, Control::Volume, kVolumeController); break;
    case 10: control(m.pan, Control::Pan, kPanController); break;
    case 91: control(m.reverb, Control::Reverb, kReverbController); break;
    case 93: control(m.chorus, Control::Chorus, kChorusController); break;
    case 64:
      m.sustain = v >= 64;
      if (!m.sustain) releasePending(c, time, p.track);
      break;
    // The parameter number is 14 bits sent in two halves, each message replacing its own half:
    // from 0x3FFF, controller 101 with 0 gives 127, then controller 100 with 0 gives 0, the bend
    // range.
    case 101: m.rpn = (m.rpn & 0x7F) | (v << 7); m.nrpn = false; break;
    case 100: m.rpn = (m.rpn & (0x7F << 7)) | v; m.nrpn = false; break;
    case 99: case 98: m.rpn = 0x3FFF; m.nrpn = true; break;
    case 6: case 38: case 96: case 97:  // data entry, increment, decrement
      if (m.nrpn)
        notCarried(c, "NRPN data entries", p);
      else if (m.rpn == 0 && e.data1 == 6)
        m.bendCents = v * 100 + m.bendCents % 100;
      else if (m.rpn == 0 && e.data1 == 38)
        m.bendCents = m.bendCents / 100 * 100 + std::min(v, 99);
      else if (m.rpn != 0x3FFF)
        notCarried(c, "RPN " + std::to_string(m.rpn) + " data entries", p);
      break;
    case 121:  // reset all controllers
      // Volume, pan, both effect sends and the bend range keep their values. The volume controller
      // is still sent below, because expression is part of it.
      m.expression = 127;
      m.modulation = 0;
      m.pressure = 0;
      m.bend = 8192;
      m.sustain = false;
      m.rpn = 0x3FFF;
      m.nrpn = false;
      releasePending(c, time, p.track);
      for (int k : {kModulationController, kBendController, kCoarseBendController, kVolumeController})
        sendAll(c, k, time, p.track);
      break;
    case 120: case 123: case 124: case 125: case 126: case 127:  // all sound / notes off
      for (int key = 0; key < 128; ++key) {
        for (; m.held[key] > 0; --m.held[key]) note(noteEngine(c, key), time, p.track, key, 0);
        m.pending[key] = 0;
      }
      releasePending(c, time, p.track);
      break;
    // Bank select (the program map has one bank), and controllers of
    // effects and pedals the module lacks: their default, 0, changes nothing.
    case 0: case 32: case 65: case 66: case 67: case 68: case 69: case 92: case 94: case 95:
      if (v != 0) notCarried(c, "controller " + std::to_string(e.data1), p);
      break;
    default: notCarried(c, "controller " + std::to_string(e.data1), p); break;
  }
}

// With `patch` set, the patch name joins the key, so the same event is counted apart under each
// patch. That form is used only after patchFollows() says no, which it never does for a negative
// patch, so the index into the patches is not negative.
void StandardControls::notCarried(int c, const std::string& what, const Placed& p, bool patch) {
  std::string key = what;
  if (patch) {
    const int engine = engineOf_[c];
    const int in = patch_[engine] >= 0 ? patch_[engine] : startPatch_[engine];
    key += " (patch \"" + tune_.patches[in].name + "\" does not follow them)";
  }
  // Only the first event of a key is remembered, as a bare pointer: the Placed objects must stay
  // where they are until report().
  auto [it, fresh] = dropped_[c].try_emplace(key, Dropped{&p, 0});
  ++it->second.count;
}

bool StandardControls::patchFollows(int c, Control control) const { return engineFollows(engineOf_[c], control); }

bool StandardControls::engineFollows(int engine, Control control) const {
  const int in = patch_[engine] >= 0 ? patch_[engine] : startPatch_[engine];
  return in < 0 || follows(follows_[in], control);
}

int StandardControls::bendSteps(const Midi& m) {
  // With the default range of 200 cents, a bend of 12288 is half way up: 2 * 0.5 * 16 = 16 steps,
  // one semitone.
  return static_cast<int>(std::lround(m.bendCents / 100.0 * (m.bend - 8192) / 8192.0 * 16));
}

void StandardControls::report(const std::string& midiName, std::vector<std::string>& warnings) const {
  for (int c = 0; c < kChannelCount; ++c) {
    if (dropped_[c].empty()) continue;
    std::string list;
    const Placed* first = nullptr;
    for (const auto& [what, d] : dropped_[c]) {
      list += (list.empty() ? "" : "; ") + what + ": " + std::to_string(d.count) +
              (d.count == 1 ? " event" : " events");
      // The map is sorted by text, not time, so the earliest event has to be searched for.
      // Comparing pointers needs all events to lie in one array.
      if (!first || d.first < first) first = d.first;  // the merged list is in time order
    }
    warnings.push_back(midiName + ": MIDI channel " + std::to_string(c + 1) + ": not carried: " + list +
                       "; the first at " + drops_.where(*first));
  }
}

int StandardControls::finish(uint32_t time) {
  int held = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    Midi& m = midi_[c];
    m.sustain = false;
    // Notes that only the pedal keeps sounding are released here and are not in the returned
    // count.
    releasePending(c, time, 0);
    for (int key = 0; key < 128; ++key)
      for (; m.held[key] > 0; --m.held[key], ++held) note(noteEngine(c, key), time, 0, key, 0);
  }
  return held;
}

int StandardControls::programPatch(int program) const {
  if (bank_.programMap[program] >= 0) return bank_.programMap[program];
  if (bank_.programDefault >= 0) return bank_.programDefault;
  // Without a map entry or a default the program number is the patch, capped at the last one: with
  // 10 patches, program 40 gives patch 9.
  return std::min<int>(program, static_cast<int>(tune_.patches.size()) - 1);
}

int StandardControls::noteEngine(int c, int key) const {
  // A split table needs an entry for each of the 128 keys, as it is indexed by key without a
  // check.
  if (c == bank_.drumChannel && !drumEngine_[c].empty()) return drumEngine_[c][key];
  return engineOf_[c];
}

int StandardControls::midiOf(int engine) const {
  // If MIDI channels share an engine channel, the lowest one's controls are used, whichever of
  // them sent the message.
  for (int c = 0; c < kChannelCount; ++c) {
    if (engineOf_[c] == engine) return c;
    if (c == bank_.drumChannel)
      for (int e : drumEngine_[c])
        if (e == engine) return c;
  }
  return engine;
}

int StandardControls::value(int engine, int controller) const {
  const Midi& m = midi_[midiOf(engine)];
  switch (controller) {
    case kModulationController: return std::min(127, m.modulation + m.pressure);
    case kPanController: return m.pan;
    case kBendController: case kCoarseBendController: {
      // Within 63 sixteenths the fine part alone; beyond, the coarse part
      // takes the half semitones and the fine part the rest (both change
      // at one instant, so the sum never jumps).
      const int steps = bendSteps(m);
      // 100 steps round to 13 half semitones, so coarse is 48 + 13 = 61 and fine is 64 + 100 - 13
      // * 8 = 60. Without the coarse part, fine stops at 127.
      const int coarse = !engineFollows(engine, Control::CoarseBend) || std::abs(steps) <= kBendSteps
                             ? kCoarseCentre
                             : std::clamp(kCoarseCentre + static_cast<int>(std::lround(steps / double{kCoarseStep})),
                                          0, 127);
      if (controller == kCoarseBendController) return coarse;
      return std::clamp(64 + steps - (coarse - kCoarseCentre) * kCoarseStep, 64 - kBendSteps, 64 + kBendSteps);
    }
    case kReverbController: return m.reverb;
    case kChorusController: return m.chorus;
    default: {  // volume times expression, each squared: a gain
      // Volume 100 at full expression gives 0.62, sent as 79.
      const double gain = (m.volume / 127.0) * (m.volume / 127.0) * (m.expression / 127.0) * (m.expression / 127.0);
      return static_cast<int>(std::lround(gain * 127));
    }
  }
}

void StandardControls::send(int engine, int controller, uint32_t time, uint32_t track) {
  if (controller == kCoarseBendController && !engineFollows(engine, Control::CoarseBend)) return;
  const int v = value(engine, controller);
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
    // The table has an entry per key, and many keys can share an engine channel; `done` lets each
    // be handled once.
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
  // Set before the sends below, since they ask whether the patch in force follows the coarse bend.
  patch_[engine] = patch;
  TuneRecord r;
  r.time = time;
  r.track = track;
  r.value[0] = static_cast<uint8_t>(patch);
  tune_.channels[engine].programs.push_back(r);
  // Zero is what the engine now holds, so a control at 0 needs no record and the others are sent
  // again. Slot 7 is not cleared and is sent only if its value changed.
  for (int k = 1; k <= 6; ++k) lastSent_[engine][k] = 0;
  for (int k : {kModulationController, kPanController, kBendController, kCoarseBendController, kReverbController,
                kChorusController, kVolumeController})
    send(engine, k, time, track);
}

// A velocity of 0 is a note-off, kept in the same list as the note-ons.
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
