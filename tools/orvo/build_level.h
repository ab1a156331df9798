// The level of a built tune: it is rendered as the player plays it, its
// integrated loudness (EBU R128) and peak measured, and the master
// compressor's output gain moved so that it plays at the loudness asked for
// without a clamped sample. A master compressor that is off becomes a plain
// gain stage: peak detector, ratio 0 (the gain never falls), output gain
// 2^((p - 64) / 16), which is 0.376 dB a step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/module_writer.h"

namespace orvo::tool {

struct TuneLevel {
  double loudness = 0;  // LUFS; -inf for silence
  double peak = 0;      // largest absolute sample, 1.0 full scale
  uint64_t frames = 0;  // frames rendered
};

// Renders the module at 44,100 Hz until a second of silence after its last
// instant (at most 10 s past it). False with `error` when the player
// refuses it.
bool measureLevel(const std::vector<uint8_t>& module, TuneLevel& level, std::string& error);

struct LevelChange {
  int steps = 0;          // output gain steps added to the master compressor
  bool limited = false;   // the master compressor limits the peaks
  int renders = 0;        // times the tune was rendered
  bool peakLimited = false;  // the loudness asked for would clamp: less gain
  double loudness = 0;    // what the tune then measures
  double peak = 0;
};

// Sets the master gain of `tune` (its global parameters) for `target` LUFS
// from the level measured with its present globals.
LevelChange setMasterGain(Tune& tune, const TuneLevel& measured, double target);

// The whole level step: measures, sets the gain, and where the peak would
// stop short of the loudness and the bank leaves the master compressor to
// the build, turns it into a look-ahead limiter (peak detector, ratio
// 127, attack 0) with its threshold where the peaks must stay, measuring
// again, at most `rounds` times. False with `error` when the player
// refuses the module.
bool levelTune(Tune& tune, double target, LevelChange& change, std::string& error, int rounds = 3);

}  // namespace orvo::tool
