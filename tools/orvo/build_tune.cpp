#include "orvo/build_tune.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

#include "player/player_constants.h"
#include "synth/units/constants.h"

namespace orvo::tool {
namespace {

constexpr uint32_t kDefaultTempo = 500000;  // the player's tempo before any global event
// One tick per frame at 44,100 Hz: 22,050 ticks in a beat of 500,000 us.
constexpr uint32_t kFrameTicksPerBeat = 22050;
constexpr uint64_t kRateHundredths = kNominalSampleRate / 100;  // the player's floor(rate / 100)
static_assert(uint64_t{kRateHundredths} * kDefaultTempo == uint64_t{kFrameTicksPerBeat} * 10000,
              "a tick of the frame base is one frame");

struct Placed {
  const SmfEvent* event;
  uint32_t track;
  uint64_t fileTick;  // in the MIDI file's division
  uint64_t tick;      // in module ticks
};

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return std::string(text) + " s";
}

std::string timeText(const Tune& tune, uint32_t track, uint64_t tick) {
  return "track " + std::to_string(track) + ", tick " + std::to_string(tick) + " (" +
         secondsText(secondsAt(tune, tick)) + ")";
}

// The MIDI file's tempo map: the exact time of every tick, and the frame
// nearest to it at the player's rate.
class FileClock {
 public:
  FileClock(uint64_t ticksPerBeat, uint32_t tempo) : ticksPerBeat_(ticksPerBeat) {
    segments_.push_back({0, tempo, 0});
  }

  // Tempo changes in time order; of several at one tick the last holds.
  void setTempo(uint64_t tick, uint32_t tempo) {
    Segment& last = segments_.back();
    if (last.tick == tick) {
      last.tempo = tempo;
      return;
    }
    segments_.push_back({tick, tempo, microTicks(tick)});
  }

  // Microseconds times ticks per beat from the start to `tick`.
  unsigned __int128 microTicks(uint64_t tick) const {
    const Segment& s = segmentAt(tick);
    return s.microTicks + static_cast<unsigned __int128>(s.tempo) * (tick - s.tick);
  }

  uint64_t frame(uint64_t tick) const {
    const unsigned __int128 divisor = static_cast<unsigned __int128>(ticksPerBeat_) * 10000;
    return static_cast<uint64_t>((microTicks(tick) * kRateHundredths * 2 + divisor) / (divisor * 2));
  }

  double seconds(uint64_t tick) const { return static_cast<double>(microTicks(tick)) / (ticksPerBeat_ * 1e6); }

  // Whether the player, given the file's ticks and tempo events as they
  // are, reaches every tick that holds an event (and the end) on its exact
  // frame: the time arithmetic of the sequencer, accumulator included.
  bool playsExactly(const std::vector<Placed>& events, uint64_t end) const {
    const uint64_t divisor = ticksPerBeat_ * 10000;
    if (divisor > 0xFFFFFFFFu) return false;
    size_t segment = 0;
    uint32_t scaled = static_cast<uint32_t>(kRateHundredths * segments_[0].tempo);
    uint64_t frames = 0, previous = 0;
    uint32_t accumulator = 0;
    auto reach = [&](uint64_t tick) {
      if (tick >= kNoEvent) return false;
      const uint64_t product = (tick - previous) * scaled;
      frames += product / divisor;
      const uint32_t before = accumulator;
      accumulator += static_cast<uint32_t>(product % divisor);
      if (accumulator < before) ++frames;
      previous = tick;
      if (frames != frame(tick)) return false;
      while (segment + 1 < segments_.size() && segments_[segment + 1].tick <= tick) {
        ++segment;
        scaled = static_cast<uint32_t>(kRateHundredths * segments_[segment].tempo);
      }
      return true;
    };
    for (const Placed& p : events)
      if (p.fileTick != previous && !reach(p.fileTick)) return false;
    return reach(std::max(end, previous));
  }

 private:
  struct Segment {
    uint64_t tick;
    uint32_t tempo;
    unsigned __int128 microTicks;
  };
  const Segment& segmentAt(uint64_t tick) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                               [](uint64_t t, const Segment& s) { return t < s.tick; });
    return *(it - 1);
  }
  uint64_t ticksPerBeat_;
  std::vector<Segment> segments_;
};

// Collects dropped events: the first of each kind per track is named, the
// rest are counted. Lines are made only when flushed.
class DropLog {
 public:
  explicit DropLog(const FileClock& clock) : clock_(clock) {}

  std::string where(const Placed& p) const {
    return "track " + std::to_string(p.track) + ", tick " + std::to_string(p.fileTick) + " (" +
           secondsText(clock_.seconds(p.fileTick)) + "): " + describeEvent(*p.event);
  }
  void add(std::string kind, const Placed& p, const char* reason) {
    auto [it, fresh] = entries_.try_emplace({p.track, std::move(kind)}, Entry{p, reason, 0});
    if (!fresh) ++it->second.more;
  }
  void flush(const std::string& midiName, std::vector<std::string>& warnings) const {
    for (const auto& [key, entry] : entries_) {
      std::string line = midiName + ": " + where(entry.first) + " " + entry.reason;
      if (entry.more) line += " (and " + std::to_string(entry.more) + " more like it in this track)";
      warnings.push_back(line);
    }
  }

 private:
  struct Entry {
    Placed first;
    const char* reason;
    uint32_t more;
  };
  const FileClock& clock_;
  std::map<std::pair<uint32_t, std::string>, Entry> entries_;
};

// The standard controls (docs/bank.md): MIDI programs through the bank's
// program map, the drum channel split by key, volume times expression, pan,
// modulation and pitch bend onto the module's controllers, the sustain
// pedal held in the note-offs. One object per build.
class StandardControls {
 public:
  static constexpr int kModulation = 1;  // module controller numbers
  static constexpr int kPan = 2;
  static constexpr int kBend = 3;
  static constexpr int kVolume = 7;

  StandardControls(const Bank& bank, Tune& tune, DropLog& drops, const std::array<bool, kChannelCount>& plays,
                   const std::array<int, kChannelCount>& engineOf,
                   const std::array<std::vector<int>, kChannelCount>& drumEngine)
      : bank_(bank), tune_(tune), drops_(drops), plays_(plays), engineOf_(engineOf), drumEngine_(drumEngine) {
    for (Midi& m : midi_) m = Midi{};
    lastSent_.fill({-1, -1, -1, -1, -1, -1, -1, -1});
    patch_.fill(-1);
  }

  // The patch an engine channel starts with. Its program change and
  // controls go out with its first note, so that a program change of the
  // file before that note (at tick 0 often) selects the patch it starts on.
  void start(int engine, int patch) { startPatch_[engine] = patch; }

  void event(const Placed& p, uint32_t time) {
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

  // One line per MIDI channel for the controllers it drops, with counts.
  void report(const std::string& midiName, std::vector<std::string>& warnings) const {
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

  // At the end of the file the pedal is lifted and the notes still held
  // are released, so that the tune ends; returns how many were held.
  int finish(uint32_t time) {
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

 private:
  struct Midi {
    int volume = 100, expression = 127, pan = 64, modulation = 0, bend = 8192;
    int bendCents = 200;  // RPN 0, in cents
    int rpn = 0x3FFF;
    bool sustain = false;
    std::array<int, 128> held{}, pending{};
  };

  int programPatch(int program) const {
    if (bank_.programMap[program] >= 0) return bank_.programMap[program];
    if (bank_.programDefault >= 0) return bank_.programDefault;
    return std::min<int>(program, static_cast<int>(tune_.patches.size()) - 1);
  }

  int noteEngine(int c, int key) const {
    if (c == bank_.drumChannel && !drumEngine_[c].empty()) return drumEngine_[c][key];
    return engineOf_[c];
  }

  // The MIDI channel whose controls an engine channel follows.
  int midiOf(int engine) const {
    for (int c = 0; c < kChannelCount; ++c) {
      if (engineOf_[c] == engine) return c;
      if (c == bank_.drumChannel)
        for (int e : drumEngine_[c])
          if (e == engine) return c;
    }
    return engine;
  }

  int value(int c, int controller) const {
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

  void send(int engine, int controller, uint32_t time, uint32_t track) {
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

  void sendAll(int c, int controller, uint32_t time, uint32_t track) {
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
  void program(int engine, int patch, uint32_t time, uint32_t track) {
    patch_[engine] = patch;
    TuneRecord r;
    r.time = time;
    r.track = track;
    r.value[0] = static_cast<uint8_t>(patch);
    tune_.channels[engine].programs.push_back(r);
    for (int k = 1; k <= 6; ++k) lastSent_[engine][k] = 0;
    for (int k : {kModulation, kPan, kBend, kVolume}) send(engine, k, time, track);
  }

  void note(int engine, uint32_t time, uint32_t track, int key, int velocity) {
    TuneRecord r;
    r.time = time;
    r.track = track;
    r.value[0] = static_cast<uint8_t>(key);
    r.value[1] = static_cast<uint8_t>(velocity);
    tune_.channels[engine].notes.push_back(r);
  }

  void releasePending(int c, uint32_t time, uint32_t track) {
    Midi& m = midi_[c];
    for (int key = 0; key < 128; ++key)
      for (; m.pending[key] > 0; --m.pending[key]) note(noteEngine(c, key), time, track, key, 0);
  }

  const Bank& bank_;
  Tune& tune_;
  DropLog& drops_;
  const std::array<bool, kChannelCount>& plays_;
  const std::array<int, kChannelCount>& engineOf_;
  const std::array<std::vector<int>, kChannelCount>& drumEngine_;
  std::array<Midi, kChannelCount> midi_;
  std::array<std::array<int, 8>, kChannelCount> lastSent_;
  std::array<int, kChannelCount> patch_;       // in force; -1 before the first note
  std::array<int, kChannelCount> startPatch_{};
  std::array<std::map<int, int>, kChannelCount> dropped_;  // controller -> count
  std::array<const Placed*, kChannelCount> firstDropped_{};
};

// Where a list would need a gap of 2^24 ticks or more, records that change
// nothing are put in between: a global event repeated, a controller or
// pitch bend repeated, a note-off of a note that is not sounding. Program
// changes (which clear controllers) and, on the speech channel, notes and
// controller 4 (which move the text on) have no such record.
template <class Record, class Filler>
bool bridge(std::vector<Record>& list, Filler filler) {
  bool needed = false;
  for (size_t i = 0; i < list.size() && !needed; ++i)
    needed = list[i].time - (i ? list[i - 1].time : 0) > kMaxDelta;
  if (!needed) return true;
  std::vector<Record> out;
  out.reserve(list.size() + 16);
  uint32_t last = 0;
  for (const Record& r : list) {
    while (r.time - last > kMaxDelta) {
      Record fill;
      if (!filler(out, last + kMaxDelta, fill)) return false;
      out.push_back(fill);
      last = fill.time;
    }
    out.push_back(r);
    last = r.time;
  }
  list = std::move(out);
  return true;
}

bool bridgeLongGaps(Tune& tune, const std::string& midiName, std::string& error) {
  auto repeat = [](const auto& out, uint32_t time, auto& fill) {
    if (out.empty()) return false;  // the first record's value is not yet in force
    fill = out.back();
    fill.time = time;
    return true;
  };
  auto fail = [&](const std::string& list, int channel) {
    error = midiName + ": " + list + " of engine channel " + std::to_string(channel) +
            " have a gap of 2^24 ticks or more between two records, which a module cannot store";
    return false;
  };
  if (!bridge(tune.globalEvents, [&](const auto& out, uint32_t time, TuneGlobalEvent& fill) {
        if (out.empty()) {
          fill = TuneGlobalEvent{};
          fill.tempo = kDefaultTempo;
          fill.time = time;
          return true;
        }
        return repeat(out, time, fill);
      }))
    {
    error = midiName + ": the global events have a gap of 2^24 ticks or more";
    return false;
  };
  for (int c = 0; c < kChannelCount; ++c) {
    TuneChannel& ch = tune.channels[c];
    const bool speech = c == kChannelCount - 1;
    if (!bridge(ch.programs, [](const auto&, uint32_t, TuneRecord&) { return false; }))
      return fail("the program changes", c);
    if (!bridge(ch.bends, repeat)) return fail("the pitch bends", c);
    for (int k = 0; k < 7; ++k)
      if (!bridge(ch.controllers[k], [&](const auto& out, uint32_t time, TuneRecord& fill) {
            return !(speech && k == 3) && repeat(out, time, fill);
          }))
        return fail("controller " + std::to_string(k + 1), c);
    std::array<int, 128> held{};
    size_t seen = 0;
    if (!bridge(ch.notes, [&](const std::vector<TuneRecord>& out, uint32_t time, TuneRecord& fill) {
          if (speech) return false;
          for (; seen < out.size(); ++seen) {
            int& h = held[out[seen].value[0] & 127];
            h = out[seen].value[1] ? h + 1 : std::max(0, h - 1);
          }
          for (int n = 0; n < 128; ++n)
            if (!held[n]) {
              fill = TuneRecord{};
              fill.time = time;
              fill.value[0] = static_cast<uint8_t>(n);
              return true;
            }
          return false;
        }))
      return fail("the notes", c);
  }
  return true;
}

std::string listName(int channel, const char* list) { return "channel " + std::to_string(channel) + " " + list; }

bool checkList(const Tune& tune, const std::vector<TuneRecord>& list, int channel, const char* name, int values,
               const std::string& midiName, std::string& error) {
  uint32_t last = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const TuneRecord& r = list[i];
    if (r.time < last) {
      error = midiName + ": " + timeText(tune, r.track, r.time) + ": " + listName(channel, name) +
              " out of time order";
      return false;
    }
    if (r.time - last > kMaxDelta) {
      error = midiName + ": " + timeText(tune, r.track, r.time) + ": " + listName(channel, name) + " record " +
              std::to_string(i) + " comes " + std::to_string(r.time - last) + " ticks after the one before (tick " +
              std::to_string(last) + "); a gap of 2^24 ticks or more cannot be stored";
      return false;
    }
    if (r.time == kNoEvent) {
      error = midiName + ": " + timeText(tune, r.track, r.time) + ": " + listName(channel, name) +
              " record at the tick reserved for no event";
      return false;
    }
    for (int v = 0; v < values; ++v)
      if (r.value[v] > 127) {
        error = midiName + ": " + timeText(tune, r.track, r.time) + ": " + listName(channel, name) + " value " +
                std::to_string(r.value[v]) + " is above 127";
        return false;
      }
    last = r.time;
  }
  return true;
}

// Phoneme symbols of the speech texts, in matching order.
constexpr const char* kSymbols[] = {"sil", "ng", "th", "sh", "dh", "zh", "ch", "ih", "eh", "ae", "ah", "oh", "uh",
                                    "ax",  "iy", "er", "aa", "ao", "uw", "ey", "ay", "oy", "aw", "ow", "ia", "ea",
                                    "ua",  "ll", "wh", "ix", "el", "rx", "h",  "p",  "t",  "k",  "b",  "d",  "g",
                                    "m",   "n",  "f",  "s",  "v",  "z",  "l",  "r",  "w",  "q",  "y",  "j"};

}  // namespace

double secondsAt(const Tune& tune, uint64_t tick) {
  double seconds = 0;
  uint64_t at = 0;
  uint32_t tempo = 500000;
  for (const TuneGlobalEvent& e : tune.globalEvents) {
    if (e.time >= tick) break;
    seconds += static_cast<double>(e.time - at) * tempo / (1e6 * tune.ticksPerBeat);
    at = e.time;
    tempo = e.tempo;
  }
  return seconds + static_cast<double>(tick - at) * tempo / (1e6 * tune.ticksPerBeat);
}

bool buildTune(const SmfFile& smf, const Bank& bank, const std::string& midiName, Tune& tune, std::string& error,
               std::vector<std::string>& warnings, const LyricSpeller* speller) {
  tune = Tune{};
  tune.globalParams.assign(bank.globals.begin(), bank.globals.end());
  tune.patches = bank.patches;
  tune.speechTexts = bank.speechTexts;

  // The file's clock. An SMPTE division counts frames per second: its beat
  // is one second (30 drop-frame: 1.001 s) and tempo events do not apply.
  const bool smpte = (smf.division & 0x8000) != 0;
  uint64_t fileTicksPerBeat = smf.division;
  uint32_t baseTempo = kDefaultTempo;
  if (smpte) {
    int fps = -static_cast<int8_t>(smf.division >> 8);
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30) {
      error = midiName + ": SMPTE division of " + std::to_string(fps) + " frames per second (24, 25, 29 or 30)";
      return false;
    }
    fileTicksPerBeat = static_cast<uint64_t>(fps == 29 ? 30 : fps) * (smf.division & 0xFF);
    baseTempo = fps == 29 ? 1001000 : 1000000;
  }

  // All tracks merged in time order; at one tick, earlier tracks first and
  // each track's own order kept.
  std::vector<Placed> events;
  size_t total = 0;
  for (const auto& t : smf.tracks) total += t.size();
  events.reserve(total);
  for (uint32_t t = 0; t < smf.tracks.size(); ++t)
    for (const SmfEvent& e : smf.tracks[t]) events.push_back({&e, t, e.tick, 0});
  std::stable_sort(events.begin(), events.end(),
                   [](const Placed& a, const Placed& b) { return a.fileTick < b.fileTick; });

  FileClock clock(fileTicksPerBeat, baseTempo);
  if (!smpte)
    for (const Placed& p : events)
      if (p.event->kind == SmfEvent::Kind::Tempo) clock.setTempo(p.fileTick, p.event->tempo);
  uint64_t fileEnd = smf.end;
  if (!events.empty()) fileEnd = std::max(fileEnd, events.back().fileTick);

  // The module's time base. A bank's ticksPerBeat rescales the file's ticks
  // and keeps its tempo map. Otherwise the file's own ticks are kept when
  // the player's arithmetic lands every instant on its exact frame; if not,
  // one tick is one frame at the player's rate.
  enum class Base { Rescaled, File, Frames } base;
  if (bank.ticksPerBeat) {
    base = Base::Rescaled;
    tune.ticksPerBeat = bank.ticksPerBeat;
  } else if (clock.playsExactly(events, fileEnd)) {
    base = Base::File;
    tune.ticksPerBeat = static_cast<uint32_t>(fileTicksPerBeat);
  } else {
    base = Base::Frames;
    tune.ticksPerBeat = kFrameTicksPerBeat;
  }
  const uint64_t ticksPerBeat = tune.ticksPerBeat;
  auto moduleTick = [&](uint64_t tick) -> uint64_t {
    switch (base) {
      case Base::Frames:
        return clock.frame(tick);
      case Base::Rescaled:
        if (ticksPerBeat != fileTicksPerBeat)
          return (tick * ticksPerBeat * 2 + fileTicksPerBeat) / (fileTicksPerBeat * 2);
        return tick;
      case Base::File:
        break;
    }
    return tick;
  };
  for (Placed& p : events) {
    p.tick = moduleTick(p.fileTick);
    if (p.tick >= kNoEvent) {
      error = midiName + ": track " + std::to_string(p.track) + ", tick " + std::to_string(p.fileTick) + ": " +
              describeEvent(*p.event) + " lies beyond the last tick a module can hold";
      return false;
    }
  }
  const uint64_t endTick = moduleTick(fileEnd);
  if (endTick >= kNoEvent) {
    error = midiName + ": the file ends at tick " + std::to_string(fileEnd) +
            ", beyond the last tick a module can hold";
    return false;
  }

  DropLog drops(clock);

  // Global events: the tempo map (unless the frame base has taken it in)
  // and the time signatures.
  TuneGlobalEvent current;
  current.tempo = base == Base::Frames ? kDefaultTempo : baseTempo;
  if (smpte && base != Base::Frames) tune.globalEvents.push_back({0, baseTempo, 4, 4, 8, 0});
  for (const Placed& p : events) {
    const SmfEvent& e = *p.event;
    if (e.kind != SmfEvent::Kind::Tempo && e.kind != SmfEvent::Kind::TimeSignature) continue;
    if (e.kind == SmfEvent::Kind::Tempo) {
      if (smpte) {
        drops.add("tempo", p, "dropped: the file counts SMPTE frames, so its timing does not follow the tempo");
        continue;
      }
      if (base == Base::Frames) continue;  // the ticks themselves follow it
      current.tempo = e.tempo;
    } else {
      if (e.denominatorPower > 7) {
        error = midiName + ": track " + std::to_string(p.track) + ", tick " + std::to_string(p.fileTick) + " (" +
                secondsText(clock.seconds(p.fileTick)) + "): time signature denominator 2^" +
                std::to_string(e.denominatorPower) + " does not fit a byte";
        return false;
      }
      current.numerator = e.numerator;
      current.denominator = static_cast<uint8_t>(1u << e.denominatorPower);
      current.third = e.thirtySecondsPerBeat;
    }
    current.time = static_cast<uint32_t>(p.tick);
    current.track = p.track;
    if (!tune.globalEvents.empty() && tune.globalEvents.back().time == current.time)
      tune.globalEvents.back() = current;  // one instant, one global event
    else
      tune.globalEvents.push_back(current);
  }

  // Which MIDI channels play, and the drum keys used.
  std::array<bool, kChannelCount> plays{};
  std::array<bool, 128> drumKeys{};
  for (const Placed& p : events) {
    const SmfEvent& e = *p.event;
    if (e.kind != SmfEvent::Kind::Channel || (e.status & 0xF0) != 0x90 || e.data2 == 0) continue;
    plays[e.status & 15] = true;
    if ((e.status & 15) == bank.drumChannel) drumKeys[e.data1] = true;
  }
  // Lyrics sing when the bank brings no texts of its own: each note of the
  // singer speaks its syllable and then waits ("!") for the next note-on.
  // Text 0 waits without a word until the first; a new text starts (with
  // controller 4 on engine channel 15) where one would overflow.
  std::vector<TuneRecord> lyricSelects;
  if (speller && bank.standardControls && bank.speechTexts.empty() && plays[bank.singer]) {
    std::vector<const Placed*> lyrics;
    bool karaoke = false;
    for (const Placed& p : events)
      if (p.event->kind == SmfEvent::Kind::OtherMeta) {
        if (p.event->status == 0x05) lyrics.push_back(&p);
        karaoke |= p.event->status == 0x01 && p.event->text.rfind("@K", 0) == 0;
      }
    if (lyrics.empty() && karaoke)
      for (const Placed& p : events)
        if (p.event->kind == SmfEvent::Kind::OtherMeta && p.event->status == 0x01 && !p.event->text.empty() &&
            p.event->text[0] != '@')
          lyrics.push_back(&p);
    std::vector<SungNote> sung;
    std::vector<const Placed*> sungAt;
    for (const Placed& p : events) {
      const SmfEvent& e = *p.event;
      if (e.kind != SmfEvent::Kind::Channel || (e.status & 0xF0) != 0x90 || e.data2 == 0 ||
          (e.status & 15) != bank.singer)
        continue;
      if (!sung.empty() && sungAt.back()->fileTick == p.fileTick) continue;  // a chord sings once
      SungNote n;
      n.frame = clock.frame(p.fileTick);
      if (!sung.empty()) sung.back().nextFrame = n.frame;
      sung.push_back(n);
      sungAt.push_back(&p);
    }
    if (!sung.empty()) sung.back().nextFrame = clock.frame(fileEnd);
    size_t next = 0;
    for (const Placed* l : lyrics) {  // each on the first note at or after it
      while (next < sung.size() && sungAt[next]->fileTick < l->fileTick) ++next;
      if (next == sung.size()) break;
      sung[next].syllable += l->event->text;
    }
    if (!lyrics.empty() && !sung.empty()) {
      (*speller)(sung, warnings);
      std::vector<std::string> texts = {"!"};
      size_t blockBytes = 4 + 4 + 2;  // the count, and text 0 with its offset and end byte
      for (size_t i = 0; i < sung.size(); ++i) {
        const std::string piece = sung[i].phonemes + "!";
        const bool fresh = texts.size() == 1 || texts.back().size() + piece.size() > 255;
        const size_t cost = piece.size() + (fresh ? 4 + 1 : 0);
        if (blockBytes + cost > kMaxSpeechBlockBytes || (fresh && texts.size() == 63)) {
          warnings.push_back(midiName + ": the lyrics from " + secondsText(clock.seconds(sungAt[i]->fileTick)) +
                             " on do not fit the speech texts a module holds; they are not sung");
          TuneRecord park;  // text 0: waits without a word
          park.time = static_cast<uint32_t>(sungAt[i]->tick);
          lyricSelects.push_back(park);
          break;
        }
        blockBytes += cost;
        if (fresh) {
          texts.emplace_back();
          TuneRecord select;
          select.time = static_cast<uint32_t>(sungAt[i]->tick);
          select.track = sungAt[i]->track;
          select.value[0] = static_cast<uint8_t>(texts.size() - 1);
          if (texts.size() == 2) {  // the speed first
            TuneRecord speed = select;
            speed.value[0] = static_cast<uint8_t>(63 + kLyricSpeed);
            lyricSelects.push_back(speed);
          }
          lyricSelects.push_back(select);
        }
        texts.back() += piece;
      }
      tune.speechTexts = texts;
    }
  }

  // Engine channels: MIDI channel n plays on engine channel n - 1, but
  // engine channel 15 sings only with speech texts. With texts the bank's
  // singer sings there (trading places with MIDI channel 16); without them
  // MIDI channel 16 moves to a channel that no MIDI channel plays on.
  std::array<int, kChannelCount> engineOf;
  for (int c = 0; c < kChannelCount; ++c) engineOf[c] = c;
  const int speechChannel = kChannelCount - 1;
  if (!tune.speechTexts.empty()) {
    std::swap(engineOf[bank.singer], engineOf[speechChannel]);
  }
  std::array<bool, kChannelCount> taken{};
  taken[speechChannel] = true;
  for (int c = 0; c < kChannelCount; ++c)
    if (plays[c]) taken[engineOf[c]] = true;
  auto freeChannel = [&]() {
    for (int e = 0; e < kChannelCount; ++e)
      if (!taken[e]) {
        taken[e] = true;
        return e;
      }
    return -1;
  };
  if (tune.speechTexts.empty() && plays[speechChannel]) {
    const int to = freeChannel();
    if (to >= 0) {
      engineOf[speechChannel] = to;
      warnings.push_back(midiName + ": the notes of MIDI channel 16 move to engine channel " + std::to_string(to) +
                         ": engine channel 15 sings, and the bank has no speech texts");
    } else {
      warnings.push_back(midiName + ": the notes of MIDI channel 16 will be silent: engine channel 15 sings, the bank "
                         "has no speech texts, and every other channel is taken");
    }
  }
  // The drum channel split by key: each drum sound of the bank on a free
  // channel of its own; keys of the default sound, and sounds for which no
  // channel is left, stay on the drum channel.
  std::array<std::vector<int>, kChannelCount> drumEngine;
  std::array<int, kChannelCount> startPatch;
  startPatch.fill(-1);
  const int patchCount = static_cast<int>(tune.patches.size());
  auto programPatch = [&](int program) {
    if (bank.programMap[program] >= 0) return bank.programMap[program];
    if (bank.programDefault >= 0) return bank.programDefault;
    return std::min(program, patchCount - 1);
  };
  if (bank.standardControls) {
    for (int c = 0; c < kChannelCount; ++c)
      if (plays[c] && c != bank.drumChannel)
        startPatch[engineOf[c]] = bank.channelPatch[c] >= 0 ? bank.channelPatch[c] : programPatch(0);
    const int d = bank.drumChannel;
    if (d >= 0 && plays[d]) {
      const int kit = bank.channelPatch[d] >= 0 ? bank.channelPatch[d]
                      : bank.drumDefault >= 0   ? bank.drumDefault
                                                : programPatch(0);
      drumEngine[d].assign(128, engineOf[d]);
      startPatch[engineOf[d]] = kit;
      std::array<int, 128> engineOfPatch;
      engineOfPatch.fill(-1);
      engineOfPatch[kit] = engineOf[d];
      std::vector<std::string> crowded;
      for (int key = 0; key < 128; ++key) {
        const int patch = bank.drumMap[key] >= 0 && bank.channelPatch[d] < 0 ? bank.drumMap[key] : kit;
        if (!drumKeys[key]) continue;
        if (engineOfPatch[patch] < 0) {
          engineOfPatch[patch] = freeChannel();
          if (engineOfPatch[patch] < 0) {
            engineOfPatch[patch] = engineOf[d];
            crowded.push_back(tune.patches[patch].name);
          } else {
            startPatch[engineOfPatch[patch]] = patch;
          }
        }
        drumEngine[d][key] = engineOfPatch[patch];
      }
      if (!crowded.empty()) {
        std::string names;
        for (const std::string& n : crowded) names += (names.empty() ? "\"" : ", \"") + n + "\"";
        warnings.push_back(midiName + ": no free channel is left for the drum sounds " + names + "; their keys play as \"" +
                           tune.patches[kit].name + "\" on the drum channel");
      }
    }
    for (int e = 0; e < kChannelCount; ++e)
      if (startPatch[e] >= 0 && bank.startPrograms[e] >= 0) startPatch[e] = bank.startPrograms[e];
  }

  if (bank.standardControls) {
    StandardControls controls(bank, tune, drops, plays, engineOf, drumEngine);
    for (int e = 0; e < kChannelCount; ++e)
      if (startPatch[e] >= 0) controls.start(e, startPatch[e]);
    for (const Placed& p : events) {
      const SmfEvent& e = *p.event;
      if (e.kind == SmfEvent::Kind::SysEx) {
        drops.add("sysex", p, "dropped: modules carry no system exclusive messages");
      } else if (e.kind == SmfEvent::Kind::Channel) {
        if (!plays[e.status & 15])
          drops.add("unplayed channel " + std::to_string(e.status & 15), p,
                    "dropped: the MIDI channel plays no notes, and a module channel without notes carries nothing "
                    "else");
        controls.event(p, static_cast<uint32_t>(p.tick));
      }
    }
    controls.report(midiName, warnings);
    auto& selects = tune.channels[speechChannel].controllers[3];
    selects.insert(selects.end(), lyricSelects.begin(), lyricSelects.end());
    if (int held = controls.finish(static_cast<uint32_t>(endTick)))
      warnings.push_back(midiName + ": " + std::to_string(held) + (held == 1 ? " note is" : " notes are") +
                         " still held at the end of the file (no note-off); released there");
  }

  // Channel messages into the lists; the first record of each channel is
  // kept for the message should the channel play no notes.
  std::array<const Placed*, kChannelCount> firstUnplayed{};
  for (const Placed& p : events) {
    if (bank.standardControls) break;
    const SmfEvent& e = *p.event;
    const uint32_t time = static_cast<uint32_t>(p.tick);
    if (e.kind == SmfEvent::Kind::SysEx) {
      drops.add("sysex", p, "dropped: modules carry no system exclusive messages");
      continue;
    }
    if (e.kind != SmfEvent::Kind::Channel) continue;  // names, texts, key signatures: no sound
    const int channel = engineOf[e.status & 15];
    TuneChannel& ch = tune.channels[channel];
    TuneRecord r;
    r.time = time;
    r.track = p.track;
    const uint8_t kind = e.status & 0xF0;
    if (!firstUnplayed[channel] && (kind == 0xB0 ? e.data1 >= 1 && e.data1 <= 7 : kind == 0xC0 || kind == 0xE0))
      firstUnplayed[channel] = &p;
    switch (kind) {
      case 0x80:
      case 0x90:
        r.value[0] = e.data1;
        r.value[1] = (e.status & 0xF0) == 0x90 ? e.data2 : 0;
        ch.notes.push_back(r);
        break;
      case 0xB0:
        if (e.data1 >= 1 && e.data1 <= 7) {
          r.value[0] = e.data2;
          ch.controllers[e.data1 - 1].push_back(r);
        } else {
          drops.add("controller " + std::to_string(e.data1) + " channel " + std::to_string(channel), p,
                    "dropped: only controllers 1 to 7 are carried");
        }
        break;
      case 0xC0:
        if (e.data1 >= tune.patches.size()) {
          error = midiName + ": " + drops.where(p) + " selects program " + std::to_string(e.data1) +
                  ", but the bank has " + std::to_string(tune.patches.size()) + " patches";
          return false;
        }
        r.value[0] = e.data1;
        ch.programs.push_back(r);
        break;
      case 0xE0:
        r.value[0] = e.data1;
        r.value[1] = e.data2;
        ch.bends.push_back(r);
        break;
      default:
        drops.add("pressure " + std::to_string(e.status & 0xF0) + " channel " + std::to_string(channel), p,
                  "dropped: modules carry no key or channel pressure");
        break;
    }
  }

  // Starting programs go out at tick 0, before the MIDI file's own.
  for (int c = 0; c < kChannelCount && !bank.standardControls; ++c) {
    if (bank.startPrograms[c] < 0) continue;
    if (tune.channels[c].notes.empty()) {
      warnings.push_back(midiName + ": the bank's starting program " + std::to_string(bank.startPrograms[c]) +
                         " of engine channel " + std::to_string(c) +
                         " dropped: the channel plays no notes, and a channel without notes carries nothing else");
      continue;
    }
    TuneRecord r;
    r.value[0] = static_cast<uint8_t>(bank.startPrograms[c]);
    tune.channels[c].programs.insert(tune.channels[c].programs.begin(), r);
  }

  // A channel without notes has no lists at all in a module.
  for (int c = 0; c < kChannelCount; ++c) {
    TuneChannel& ch = tune.channels[c];
    if (!ch.notes.empty()) continue;
    if (firstUnplayed[c]) {
      size_t count = ch.programs.size() + ch.bends.size();
      for (const auto& list : ch.controllers) count += list.size();
      std::string line = midiName + ": " + drops.where(*firstUnplayed[c]) + " dropped: engine channel " +
                         std::to_string(c) + " plays no notes, and a channel without notes carries nothing else";
      if (count > 1) line += " (with " + std::to_string(count - 1) + " more records of that channel)";
      warnings.push_back(line);
    }
    ch = TuneChannel{};
  }
  drops.flush(midiName, warnings);

  for (int c = 0; c < kChannelCount; ++c)
    if (!tune.channels[c].notes.empty() && tune.patches.empty()) {
      error = midiName + ": engine channel " + std::to_string(c) + " plays notes, but the bank has no patches";
      return false;
    }

  // The tune starts at the file's start and lasts to its end: the player
  // skips the time before the first instant, and stops at the last one. A
  // global event at tick 0 (the player's default tempo, if none is there)
  // and one at the end (the one in force, repeated) make those instants.
  bool atZero = !tune.globalEvents.empty() && tune.globalEvents.front().time == 0;
  for (const TuneChannel& ch : tune.channels) {
    atZero |= !ch.notes.empty() && ch.notes.front().time == 0;
    atZero |= !ch.programs.empty() && ch.programs.front().time == 0;
    atZero |= !ch.bends.empty() && ch.bends.front().time == 0;
    for (const auto& list : ch.controllers) atZero |= !list.empty() && list.front().time == 0;
  }
  if (!atZero) {
    TuneGlobalEvent first;
    first.tempo = kDefaultTempo;
    tune.globalEvents.insert(tune.globalEvents.begin(), first);
  }
  if (songLength(tune) < endTick) {
    TuneGlobalEvent last = tune.globalEvents.empty() ? TuneGlobalEvent{} : tune.globalEvents.back();
    if (tune.globalEvents.empty()) last.tempo = base == Base::Frames ? kDefaultTempo : baseTempo;
    last.time = static_cast<uint32_t>(endTick);
    tune.globalEvents.push_back(last);
  }
  if (!bridgeLongGaps(tune, midiName, error)) return false;
  return checkTune(tune, midiName, error);
}

bool checkTune(const Tune& tune, const std::string& midiName, std::string& error) {
  uint32_t last = 0;
  for (const TuneGlobalEvent& e : tune.globalEvents) {
    if (e.time < last || e.time - last > kMaxDelta) {
      error = midiName + ": " + timeText(tune, e.track, e.time) + ": tempo event " +
              std::to_string(e.time - last) + " ticks after the one before; a gap of 2^24 ticks or more cannot be stored";
      return false;
    }
    last = e.time;
  }
  for (int c = 0; c < kChannelCount; ++c) {
    const TuneChannel& ch = tune.channels[c];
    if (ch.notes.empty()) continue;
    if (!checkList(tune, ch.notes, c, "notes", 2, midiName, error) ||
        !checkList(tune, ch.programs, c, "programs", 1, midiName, error) ||
        !checkList(tune, ch.bends, c, "pitch bends", 2, midiName, error))
      return false;
    for (int k = 0; k < 7; ++k) {
      std::string name = "controller " + std::to_string(k + 1);
      if (!checkList(tune, ch.controllers[k], c, name.c_str(), 1, midiName, error)) return false;
    }
    for (const TuneRecord& r : ch.programs)
      if (r.value[0] >= tune.patches.size()) {
        error = midiName + ": " + timeText(tune, r.track, r.time) + ": channel " + std::to_string(c) + " program " +
                std::to_string(r.value[0]) + ", but there are " + std::to_string(tune.patches.size()) + " patches";
        return false;
      }
  }
  return true;
}

void checkSpeechTexts(const std::vector<std::string>& texts, const std::string& bankName,
                      std::vector<std::string>& warnings) {
  for (size_t t = 0; t < texts.size(); ++t) {
    const std::string& s = texts[t];
    for (size_t i = 0; i < s.size();) {
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      if (i >= s.size()) break;
      size_t matched = 0;
      for (const char* symbol : kSymbols) {
        size_t n = std::char_traits<char>::length(symbol);
        bool ok = i + n <= s.size();
        for (size_t k = 0; ok && k < n; ++k) ok = (s[i + k] | 0x20) == (symbol[k] | 0x20);
        if (ok) {
          matched = n;
          break;
        }
      }
      if (!matched && std::isalpha(static_cast<unsigned char>(s[i]))) {
        warnings.push_back(bankName + ": speech text " + std::to_string(t) + ": '" + s[i] + "' at column " +
                           std::to_string(i + 1) + " starts no phoneme symbol and plays as a pause");
        break;
      }
      i += matched ? matched : 1;
    }
  }
}

Bank tuneToBank(const Tune& tune, const std::string& midiName) {
  Bank bank;
  bank.midi = midiName;
  // The MIDI file written beside it holds the module's own programs and
  // controllers, which the build must take as they are.
  bank.standardControls = false;
  for (size_t i = 0; i < bank.globals.size(); ++i)
    bank.globals[i] = i < tune.globalParams.size() ? tune.globalParams[i] : 0;
  bank.patches = tune.patches;
  bank.speechTexts = tune.speechTexts;
  return bank;
}

SmfFile tuneToSmf(const Tune& tune) {
  // One track: global events first at each tick, then the channels' lists
  // in the order the sequencer sends them, each list's own order kept.
  struct Keyed {
    uint64_t time;
    int order;
    SmfEvent event;
  };
  std::vector<Keyed> all;
  int order = 0;
  for (const TuneGlobalEvent& e : tune.globalEvents) {
    SmfEvent tempo;
    tempo.tick = e.time;
    tempo.kind = SmfEvent::Kind::Tempo;
    tempo.tempo = e.tempo;
    all.push_back({e.time, order, tempo});
    SmfEvent sig;
    sig.tick = e.time;
    sig.kind = SmfEvent::Kind::TimeSignature;
    sig.numerator = e.numerator;
    uint8_t power = 0;
    while (power < 7 && (1u << power) < e.denominator) ++power;
    sig.denominatorPower = power;
    sig.clocksPerClick = 24;
    sig.thirtySecondsPerBeat = e.third;
    all.push_back({e.time, order, sig});
  }
  ++order;
  auto add = [&](const std::vector<TuneRecord>& list, uint8_t status, int controller) {
    for (const TuneRecord& r : list) {
      SmfEvent e;
      e.tick = r.time;
      e.status = status;
      if (controller) {
        e.data1 = static_cast<uint8_t>(controller);
        e.data2 = r.value[0];
      } else {
        e.data1 = r.value[0];
        e.data2 = r.value[1];
      }
      all.push_back({r.time, order, e});
    }
    ++order;
  };
  for (int c = 0; c < kChannelCount; ++c) {
    const TuneChannel& ch = tune.channels[c];
    add(ch.programs, static_cast<uint8_t>(0xC0 | c), 0);
    for (int k = 0; k < 7; ++k) add(ch.controllers[k], static_cast<uint8_t>(0xB0 | c), k + 1);
    add(ch.bends, static_cast<uint8_t>(0xE0 | c), 0);
    add(ch.notes, static_cast<uint8_t>(0x90 | c), 0);
  }
  std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) {
    return a.time != b.time ? a.time < b.time : a.order < b.order;
  });
  SmfFile smf;
  smf.format = 0;
  smf.division = static_cast<uint16_t>(tune.ticksPerBeat);
  smf.tracks.emplace_back();
  for (Keyed& k : all) smf.tracks[0].push_back(k.event);
  return smf;
}

}  // namespace orvo::tool
