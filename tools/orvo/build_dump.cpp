#include <algorithm>

#include "orvo/build_tune.h"

namespace orvo::tool {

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
