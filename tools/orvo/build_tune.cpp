#include "orvo/build_tune.h"

#include <algorithm>
#include <cmath>

#include "format/layout.h"
#include "orvo/build_channels.h"
#include "orvo/build_clock.h"
#include "orvo/build_controls.h"
#include "orvo/build_drops.h"
#include "orvo/build_gaps.h"
#include "orvo/build_routes.h"
#include "orvo/build_sing.h"
#include "player/player_constants.h"

namespace orvo::tool {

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
  std::vector<TuneRecord> lyricSelects;
  if (speller && bank.standardControls && bank.speechTexts.empty() && plays[bank.singer])
    lyricSelects = singLyrics(events, clock, fileEnd, bank.singer, *speller, tune, midiName, warnings);

  const ChannelLayout layout = layChannels(bank, tune, plays, drumKeys, midiName, warnings);
  const std::array<int, kChannelCount>& engineOf = layout.engineOf;
  const int speechChannel = kChannelCount - 1;

  if (bank.standardControls) {
    std::vector<Follows> follows;
    // Controller 4 of engine channel 15 selects the texts where it sings.
    const bool coarse = tune.speechTexts.empty();
    for (TunePatch& patch : tune.patches) follows.push_back(addStandardRoutes(patch, coarse));
    StandardControls controls(bank, tune, drops, plays, engineOf, layout.drumEngine, follows);
    for (int e = 0; e < kChannelCount; ++e)
      if (layout.startPatch[e] >= 0) controls.start(e, layout.startPatch[e]);
    for (const Placed& p : events) {
      const SmfEvent& e = *p.event;
      if (e.kind == SmfEvent::Kind::SysEx) {
        drops.add("sysex", p, "dropped: modules carry no system exclusive messages");
      } else if (e.kind == SmfEvent::Kind::Channel) {
        controls.event(p, static_cast<uint32_t>(p.tick));  // a channel without notes changes nothing audible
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

}  // namespace orvo::tool
