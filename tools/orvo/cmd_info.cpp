// The 'info' subcommand: what a module holds and how long it plays.
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "orvo/commands.h"
#include "orvo/inspect.h"
#include "format/params.h"
#include "orvo/module_file.h"
#include "player/sequencer_core.h"
#include "player/tune_player.h"

namespace orvo::tool {

namespace {

struct TempoEvent {
  uint32_t tick;
  uint32_t tempo;
  uint8_t signature[3];
};

struct PatchInfo {
  uint32_t length;
  int polyphony;
  int routes;
};

// What summarise gathers for writeJson and writeText. `module` points into the player, so a
// Summary must not be used after that player is gone.
struct Summary {
  const TuneModule* module;
  std::vector<TempoEvent> tempo;
  std::vector<PatchInfo> patches;
  std::vector<std::string> texts;
  uint64_t lastFrame = 0;
  uint64_t instants = 0;
  int32_t sampleRate = 0;
  // Guards the division: a Summary not yet filled has rate 0 and gives 0 s.
  double seconds() const { return sampleRate > 0 ? double(lastFrame) / sampleRate : 0.0; }
};

// Needs an opened player. Reads its lists first, then plays the tune through to find the duration,
// which leaves the player at the end of the tune.
void summarise(TunePlayer& player, Summary& s) {
  const TuneModule& m = player.module;
  s.module = &m;
  const uint32_t g = m.globalEventCount;
  uint32_t tick = 0;
  for (uint32_t i = 0; i < g; ++i) {
    // Records hold the distance from the one before, so the tick is a running sum: deltas 0, 480,
    // 480 give ticks 0, 480, 960.
    tick += recordDelta(m.globalEvents, g, i);
    s.tempo.push_back({tick, globalTempo(m.globalEvents, g, i),
                       {globalSignature(m.globalEvents, g, i, 0), globalSignature(m.globalEvents, g, i, 1),
                        globalSignature(m.globalEvents, g, i, 2)}});
  }
  const uint8_t* map = m.patchMap;
  const uint32_t count = patchCount(map);
  for (uint32_t p = 0; p < count; ++p) {
    const uint8_t* patch = patchAt(map, p);
    s.patches.push_back({patchLength(patch), patch[kPatchPolyphonyByte], patch[kPatchRouteCountByte]});
  }
  // The block is null in a module without speech, and then there is no count to read.
  if (m.speechBlock) {
    const uint32_t texts = readU32(m.speechBlock);
    for (uint32_t i = 0; i < texts; ++i) s.texts.emplace_back(m.speechTexts[i]);
  }
  s.sampleRate = player.sampleRate;
  play(player, 0);
  while (player.state == PlayerState::Playing) {
    skipToNextInstant(player);
    ++s.instants;
  }
  s.lastFrame = player.framesPlayed;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      // The escape takes six characters and the terminating zero a seventh.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// Note-ons of a channel: the note records whose running velocity is not 0
// (a record of velocity 0 is a note-off).
uint32_t noteOns(const ChannelView& v) {
  const uint32_t n = v.counts[kNoteList];
  // The velocity column starts 4n bytes into the list. It holds differences of one byte each, and
  // the sum wraps at 256: steps 100, 156, 100 give velocities 100, 0, 100, which is two note-ons.
  const uint8_t* velocitySteps = v.lists[kNoteList] + 4u * n;
  uint32_t ons = 0;
  uint8_t velocity = 0;
  for (uint32_t i = 0; i < n; ++i) {
    velocity = static_cast<uint8_t>(velocity + velocitySteps[i]);
    ons += velocity != 0;
  }
  return ons;
}

void writeJson(const Summary& s, std::ostream& out) {
  const TuneModule& m = *s.module;
  out << "{\"ticksPerBeat\": " << m.ticksPerBeat << ", \"songLength\": " << m.songLength
      << ",\n \"tempoEvents\": [";
  for (size_t i = 0; i < s.tempo.size(); ++i)
    out << (i ? ", " : "") << "{\"tick\": " << s.tempo[i].tick << ", \"tempo\": " << s.tempo[i].tempo
        << "}";
  out << "],\n \"channels\": [";
  // Every channel gets an entry, even an empty one, so a channel's place in the array is its
  // number.
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelView& v = m.channels[ch];
    // noteOns is called just for a list with records, so the pointer of an empty list is not
    // followed.
    out << (ch ? ",\n  " : "\n  ") << "{\"notes\": " << (v.counts[kNoteList] ? noteOns(v) : 0)
        << ", \"noteRecords\": " << v.counts[kNoteList] << ", \"programs\": " << v.counts[kProgramList]
        << ", \"pitchBends\": " << v.counts[kPitchBendList] << ", \"controllers\": [";
    for (int k = 0; k < kControllersPerChannel; ++k)
      out << (k ? ", " : "") << v.counts[kControllerList1 + k];
    out << "]}";
  }
  out << "],\n \"patches\": [";
  for (size_t p = 0; p < s.patches.size(); ++p)
    out << (p ? ",\n  " : "\n  ") << "{\"length\": " << s.patches[p].length
        << ", \"polyphony\": " << s.patches[p].polyphony << ", \"routes\": " << s.patches[p].routes
        << "}";
  out << "],\n \"globalParams\": {";
  for (int i = 0; i < kGlobalParamCount; ++i)
    out << (i ? ", " : "") << "\"" << globalParams()[i].name << "\": " << int(m.globalParams[i]);
  out << "},\n \"speechTexts\": [";
  for (size_t i = 0; i < s.texts.size(); ++i) out << (i ? ", " : "") << jsonString(s.texts[i]);
  out << "],\n \"durationSeconds\": " << seconds(s.seconds()) << ", \"instants\": " << s.instants
      << "}\n";
}

void writeText(const Summary& s, std::ostream& out) {
  const TuneModule& m = *s.module;
  out << "ticks per beat     " << m.ticksPerBeat << "\n";
  out << "song length        " << m.songLength << " ticks\n";
  out << "tempo events       " << s.tempo.size() << "\n";
  for (const TempoEvent& t : s.tempo) {
    char bpm[32];
    // A minute has 60,000,000 us, so a tempo of 500,000 us per beat is 120.00 bpm. A tempo of 0
    // shows as 0.00 instead of dividing by zero.
    std::snprintf(bpm, sizeof bpm, "%.2f", t.tempo ? 60e6 / t.tempo : 0.0);
    // The int casts matter: a uint8_t is streamed as a character, so a signature byte of 4 would
    // come out as a control code.
    out << "  tick " << t.tick << ": " << t.tempo << " us per beat (" << bpm
        << " bpm), time signature " << int(t.signature[0]) << "/" << int(t.signature[1]) << " "
        << int(t.signature[2]) << "\n";
  }
  out << "channels           notes (note-ons, of note records) programs pitch-bends controllers 1..7\n";
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelView& v = m.channels[ch];
    // Channels without note records are left out here, even if they hold programs or controllers;
    // writeJson lists them.
    if (v.counts[kNoteList] == 0) continue;
    out << "  " << ch << ": " << noteOns(v) << " of " << v.counts[kNoteList] << " " << v.counts[kProgramList] << " "
        << v.counts[kPitchBendList] << " [";
    for (int k = 0; k < kControllersPerChannel; ++k)
      out << (k ? " " : "") << v.counts[kControllerList1 + k];
    out << "]\n";
  }
  out << "patches            " << s.patches.size() << "\n";
  for (size_t p = 0; p < s.patches.size(); ++p)
    out << "  " << p << ": " << s.patches[p].length << " bytes, polyphony "
        << s.patches[p].polyphony << ", " << s.patches[p].routes << " routes\n";
  out << "global parameters\n";
  for (int i = 0; i < kGlobalParamCount; ++i)
    out << "  " << globalParams()[i].name << " " << int(m.globalParams[i]) << "\n";
  out << "speech texts       " << s.texts.size() << "\n";
  // Quoted and escaped as in the JSON, so control characters in a text do not reach the terminal
  // raw.
  for (size_t i = 0; i < s.texts.size(); ++i) out << "  " << i << ": " << jsonString(s.texts[i]) << "\n";
  out << "duration           " << seconds(s.seconds()) << " s at " << s.sampleRate << " Hz\n";
  out << "instants           " << s.instants << "\n";
}

}  // namespace

// The player is kept until the report is written, because the Summary points into it. Returns
// without output when the module does not open.
void writeInfo(const std::vector<uint8_t>& module, int32_t sampleRate, bool json, std::ostream& out) {
  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  if (!open(*player, module.data(), sampleRate)) return;
  Summary s;
  summarise(*player, s);
  if (json)
    writeJson(s, out);
  else
    writeText(s, out);
}

void registerInfo(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand(
      "info", "what a module holds: lists, patches, global parameters, texts, duration");
  struct Options {
    ModuleArgument module;
    bool json = false;
    int32_t rate = kToolSampleRate;
  };
  // Owned by the callback as well, which runs after this function has returned.
  auto options = std::make_shared<Options>();
  addModuleArgument(cmd, options->module);
  cmd->add_flag("--json", options->json, "print one JSON object");
  cmd->add_option("--rate", options->rate, "output rate in Hz for the duration")
      ->capture_default_str()
      ->check(CLI::Range(1, 96000));
  cmd->callback([options, &exitCode] {
    std::vector<uint8_t> bytes;
    if (!loadModule(options->module, bytes, options->rate)) {
      exitCode = 1;
      return;
    }
    writeInfo(bytes, options->rate, options->json, std::cout);
    std::cout.flush();
    exitCode = 0;
  });
}

}  // namespace orvo::tool
