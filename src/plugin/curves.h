// What the editor draws of a patch, computed by the synthesizer's own units:
// the envelope's output block by block (gate held, then released), and a
// filter's gain at a set of frequencies, measured with sine probes.
#pragma once

#include <cstdint>

namespace orvo::plugin {

struct EnvelopeCurve {
  static constexpr int kMaxPoints = 1024;
  float level[kMaxPoints];  // output at each control block, 0..128 * amplify
  int points;
  int releaseAt;             // the block at which the gate falls
  double secondsPerPoint;
};

// params: attack, decay, sustain, sustain time, release, amplify (0..127).
// The gate is held until the sustain is reached (at most half the points),
// then released until the envelope ends or the points run out.
void envelopeCurve(const float params[6], EnvelopeCurve& curve);

// params: mode, cutoff, resonance. Gains in dB, at 44.1 kHz.
void filterResponse(const float params[3], const float* frequencies, float* gainsDb, int count);

}  // namespace orvo::plugin
