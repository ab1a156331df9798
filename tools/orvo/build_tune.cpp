#include "orvo/build_tune.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "player/player_constants.h"
#include "synth/units/constants.h"

namespace orvo::tool {
namespace {

struct Placed {
  const SmfEvent* event;
  uint32_t track;
  uint64_t tick;  // in module ticks
};

std::string timeText(const Tune& tune, uint32_t track, uint64_t tick) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", secondsAt(tune, tick));
  return "track " + std::to_string(track) + ", tick " + std::to_string(tick) + " (" + seconds + " s)";
}

// Collects dropped events: the first of each kind per track is named, the
// rest are counted.
class DropLog {
 public:
  void add(const std::string& kind, uint32_t track, std::string first) {
    auto [it, fresh] = entries_.try_emplace({track, kind}, Entry{std::move(first), 0});
    if (!fresh) ++it->second.more;
  }
  void flush(const std::string& midiName, std::vector<std::string>& warnings) const {
    for (const auto& [key, entry] : entries_) {
      std::string line = midiName + ": " + entry.first;
      if (entry.more) line += " (and " + std::to_string(entry.more) + " more like it in this track)";
      warnings.push_back(line);
    }
  }

 private:
  struct Entry {
    std::string first;
    uint32_t more;
  };
  std::map<std::pair<uint32_t, std::string>, Entry> entries_;
};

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

std::string describeChannelRecord(const char* kind, int channel, const TuneRecord& r) {
  return std::string(kind) + " on MIDI channel " + std::to_string(channel + 1) + " (value " + std::to_string(r.value[0]) +
         ")";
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
               std::vector<std::string>& warnings) {
  tune = Tune{};
  tune.globalParams.assign(bank.globals.begin(), bank.globals.end());
  tune.patches = bank.patches;
  tune.speechTexts = bank.speechTexts;

  // Timing: ticks per beat from the division. An SMPTE division counts
  // frames per second; its beat is made one second long (30 drop-frame: 1.001 s).
  const bool smpte = (smf.division & 0x8000) != 0;
  uint64_t fileTicksPerBeat = smf.division;
  uint32_t smpteTempo = 0;
  if (smpte) {
    int fps = -static_cast<int8_t>(smf.division >> 8);
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30) {
      error = midiName + ": SMPTE division of " + std::to_string(fps) + " frames per second (24, 25, 29 or 30)";
      return false;
    }
    fileTicksPerBeat = static_cast<uint64_t>(fps == 29 ? 30 : fps) * (smf.division & 0xFF);
    smpteTempo = fps == 29 ? 1001000 : 1000000;
  }
  const uint64_t ticksPerBeat = bank.ticksPerBeat ? bank.ticksPerBeat : fileTicksPerBeat;
  tune.ticksPerBeat = static_cast<uint32_t>(ticksPerBeat);
  auto rescale = [&](uint64_t tick) -> uint64_t {
    if (ticksPerBeat == fileTicksPerBeat) return tick;
    return (tick * ticksPerBeat * 2 + fileTicksPerBeat) / (fileTicksPerBeat * 2);
  };

  // All tracks merged in time order; at one tick, earlier tracks first and
  // each track's own order kept.
  std::vector<Placed> events;
  for (uint32_t t = 0; t < smf.tracks.size(); ++t)
    for (const SmfEvent& e : smf.tracks[t]) events.push_back({&e, t, e.tick});
  std::stable_sort(events.begin(), events.end(),
                   [](const Placed& a, const Placed& b) { return a.tick < b.tick; });
  for (Placed& p : events) {
    p.tick = rescale(p.tick);
    if (p.tick >= kNoEvent) {
      error = midiName + ": track " + std::to_string(p.track) + ", tick " + std::to_string(p.tick) + ": " +
              describeEvent(*p.event) + " lies beyond the last tick a module can hold";
      return false;
    }
  }

  // Global events first, so that messages can name seconds.
  if (smpte) tune.globalEvents.push_back({0, smpteTempo, 4, 4, 8, 0});
  DropLog drops;
  TuneGlobalEvent current;
  if (smpte) current.tempo = smpteTempo;
  for (const Placed& p : events) {
    const SmfEvent& e = *p.event;
    if (e.kind != SmfEvent::Kind::Tempo && e.kind != SmfEvent::Kind::TimeSignature) continue;
    if (smpte && e.kind == SmfEvent::Kind::Tempo) {
      drops.add("tempo", p.track,
                timeText(tune, p.track, p.tick) + ": " + describeEvent(e) +
                    " dropped: the file counts SMPTE frames, so its timing does not follow the tempo");
      continue;
    }
    if (e.kind == SmfEvent::Kind::Tempo) {
      current.tempo = e.tempo;
    } else {
      if (e.denominatorPower > 7) {
        error = midiName + ": " + timeText(tune, p.track, p.tick) + ": time signature denominator 2^" +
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

  // Channel messages into the lists.
  for (const Placed& p : events) {
    const SmfEvent& e = *p.event;
    const uint32_t time = static_cast<uint32_t>(p.tick);
    const std::string where = timeText(tune, p.track, p.tick) + ": " + describeEvent(e);
    if (e.kind == SmfEvent::Kind::SysEx) {
      drops.add("sysex", p.track, where + " dropped: modules carry no system exclusive messages");
      continue;
    }
    if (e.kind != SmfEvent::Kind::Channel) continue;  // names, texts, key signatures: no sound
    const int channel = e.status & 15;
    TuneChannel& ch = tune.channels[channel];
    TuneRecord r;
    r.time = time;
    r.track = p.track;
    switch (e.status & 0xF0) {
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
          drops.add("controller " + std::to_string(e.data1) + " channel " + std::to_string(channel), p.track,
                    where + " dropped: only controllers 1 to 7 are carried");
        }
        break;
      case 0xC0:
        if (e.data1 >= tune.patches.size()) {
          error = midiName + ": " + where + " selects program " + std::to_string(e.data1) + ", but the bank has " +
                  std::to_string(tune.patches.size()) + " patches";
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
        drops.add("pressure " + std::to_string(e.status & 0xF0) + " channel " + std::to_string(channel), p.track,
                  where + " dropped: modules carry no key or channel pressure");
        break;
    }
  }

  // Starting programs go out at tick 0, before the MIDI file's own.
  for (int c = 0; c < kChannelCount; ++c) {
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
    const TuneRecord* first = nullptr;
    const char* kind = "";
    size_t count = ch.programs.size() + ch.bends.size();
    auto consider = [&](const std::vector<TuneRecord>& list, const char* name) {
      if (!list.empty() && (!first || list.front().time < first->time)) {
        first = &list.front();
        kind = name;
      }
    };
    consider(ch.programs, "program change");
    consider(ch.bends, "pitch bend");
    for (const auto& list : ch.controllers) {
      count += list.size();
      consider(list, "controller");
    }
    if (first) {
      std::string line = midiName + ": " + timeText(tune, first->track, first->time) + ": " +
                         describeChannelRecord(kind, c, *first) +
                         " dropped: engine channel " + std::to_string(c) +
                         " plays no notes, and a channel without notes carries nothing else";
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
