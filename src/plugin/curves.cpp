/*
 * Runs fresh instances of the synthesizer's envelope and filter offline, at the nominal sample
 * rate, and records their output as numbers to draw. Neither function keeps state between calls,
 * so each result depends on its arguments alone.
 */
#include "plugin/curves.h"

#include <cmath>

#include "synth/units/envelope.h"
#include "synth/units/filter.h"
#include "synth/units/numeric.h"

namespace orvo::plugin {
namespace {

constexpr int kProbeFrames = 2048;
constexpr int kMeasuredFrames = 1024;

}  // namespace

void envelopeCurve(const float params[6], EnvelopeCurve& curve) {
  Envelope env{};
  init(env);
  set(env, params);
  curve.secondsPerPoint = static_cast<double>(kNominalBlockLength) / kNominalSampleRate;
  int n = 0;
  // A long attack or decay is cut at 512 points, which leaves the other half for the release;
  // otherwise 40 ticks in Sustain make the plateau.
  const int holdLimit = EnvelopeCurve::kMaxPoints / 2;
  int sustained = 0;
  while (n < holdLimit && sustained < 40) {
    tick(env, 1);
    curve.level[n++] = env.output;
    if (env.state == EnvelopeState::Sustain) ++sustained;
  }
  curve.releaseAt = n;
  while (n < EnvelopeCurve::kMaxPoints) {
    tick(env, 0);
    curve.level[n++] = env.output;
    if (env.state == EnvelopeState::Off) break;
  }
  curve.points = n;
}

void filterResponse(const float params[3], const float* frequencies, float* gainsDb, int count) {
  const SampleRateConstants rates = sampleRateConstantsFor(kNominalSampleRate);
  float in[kProbeFrames];
  float out[kProbeFrames];
  for (int k = 0; k < count; ++k) {
    Filter f{};
    init(f, rates);
    set(f, params);
    const double w = 2.0 * kPi * frequencies[k] / kNominalSampleRate;
    for (int i = 0; i < kProbeFrames; ++i) in[i] = static_cast<float>(0.25 * std::sin(w * i));
    render(f, in, out, kProbeFrames);
    double a = 0.0, b = 0.0;
    // Only the last 1024 of 2048 frames are measured, to keep the filter's start-up transient
    // largely out of the result.
    for (int i = kProbeFrames - kMeasuredFrames; i < kProbeFrames; ++i) {
      a += static_cast<double>(in[i]) * in[i];
      b += static_cast<double>(out[i]) * out[i];
    }
    // a and b are sums of squares, hence 10 and not 20. The tiny addend keeps the logarithm finite
    // when the output is silent.
    gainsDb[k] = static_cast<float>(10.0 * std::log10((b + 1e-20) / a));
  }
}

}  // namespace orvo::plugin
