#include "orvo/build_routes.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace orvo::tool {
namespace {

// Route sources and patch bytes.
constexpr uint8_t kVelocity = 0, kLfo1 = 10, kLfo2 = 11;
constexpr int kPan = 0, kTranspose = 1, kOscMode[] = {2, 8, 14}, kOscTranspose[] = {4, 10, 16},
              kOscDetune[] = {5, 11, 17}, kEnv1Amplify = 37, kLfo1Mode = 44, kLfo2Mode = 51, kChanVolume = 59,
              kReverbSend = 64, kChorusAmount = 72;
// Offsets from an LFO's mode byte.
constexpr int kLfoKeySync = 1, kLfoEnvMode = 2, kLfoRate = 3, kLfoPolarity = 5, kLfoAmplify = 6;
constexpr int kMaxRoutes = 255;
constexpr int kBendCentreSemitones = 4;  // what the bend routes add at controller 3 = 64

bool hasSource(const TunePatch& p, uint8_t source) {
  return std::any_of(p.routes.begin(), p.routes.end(), [&](const TuneRoute& r) { return r.source == source; });
}

uint8_t scaleAmount(int value) {  // amount that turns 127 into `value`
  return static_cast<uint8_t>(std::min(127L, 64 + std::lround(value * 64.0 / 127.0)));
}

}  // namespace

Follows addStandardRoutes(TunePatch& patch, bool coarse) {
  Follows f{};
  auto& q = patch.params;
  auto room = [&](size_t n) { return patch.routes.size() + n <= kMaxRoutes; };
  auto add = [&](uint8_t source, uint8_t amount, int destination) {
    patch.routes.push_back({source, amount, static_cast<uint8_t>(destination)});
  };
  auto set = [&](Control c) { f[static_cast<size_t>(c)] = true; };

  // Full velocity, volume and expression play the patch's own levels.
  if (hasSource(patch, kVelocity)) {
    set(Control::Velocity);
  } else if (room(1)) {
    add(kVelocity, scaleAmount(q[kEnv1Amplify]), kEnv1Amplify);
    q[kEnv1Amplify] = 0;
    set(Control::Velocity);
  }
  if (hasSource(patch, kVolumeController)) {
    set(Control::Volume);
  } else if (room(1)) {
    add(kVolumeController, scaleAmount(q[kChanVolume]), kChanVolume);
    q[kChanVolume] = 0;
    set(Control::Volume);
  }
  // Pan 64 of the file is the centre (63 of 128 after the route's scale).
  if (hasSource(patch, kPanController)) {
    set(Control::Pan);
  } else if (q[kPan] == 64 && room(1)) {
    add(kPanController, 127, kPan);
    q[kPan] = 0;
    set(Control::Pan);
  }
  if (hasSource(patch, kBendController)) {
    set(Control::Bend);
  } else if (q[kTranspose] >= kBendCentreSemitones && room(3)) {
    for (int t : kOscTranspose) add(kBendController, 64 + 64 / 16, t);
    q[kTranspose] = static_cast<uint8_t>(q[kTranspose] - kBendCentreSemitones);
    set(Control::Bend);
  }
  // The coarse bend is taken back from each oscillator's own transpose,
  // which sets the colour of a noise oscillator as well as the pitch.
  constexpr int kCoarseSemitones = kCoarseCentre * kCoarseStep / 16;
  if (coarse && follows(f, Control::Bend) && !hasSource(patch, kCoarseBendController) &&
      std::all_of(std::begin(kOscTranspose), std::end(kOscTranspose),
                  [&](int t) { return q[t] >= kCoarseSemitones; }) &&
      room(3)) {
    for (int t : kOscTranspose) {
      add(kCoarseBendController, 64 + 64 * kCoarseStep / 16, t);
      q[t] = static_cast<uint8_t>(q[t] - kCoarseSemitones);
    }
    set(Control::CoarseBend);
  }
  // The modulation wheel: a vibrato of about 5 Hz from an LFO nothing else
  // uses, its depth (LFO amplify) from controller 1.
  if (hasSource(patch, kModulationController)) {
    set(Control::Modulation);
  } else {
    const bool free2 = !hasSource(patch, kLfo2), free1 = !hasSource(patch, kLfo1);
    int oscillators = 0;
    for (int m : kOscMode) oscillators += q[m] != 0;
    if ((free2 || free1) && room(1 + oscillators)) {
      const uint8_t source = free2 ? kLfo2 : kLfo1;
      const int lfo = free2 ? kLfo2Mode : kLfo1Mode;
      q[lfo] = 3;  // sine
      q[lfo + kLfoKeySync] = 0;
      q[lfo + kLfoEnvMode] = 0;
      q[lfo + kLfoRate] = 78;
      q[lfo + kLfoPolarity] = 2;  // bipolar
      q[lfo + kLfoAmplify] = 0;
      add(kModulationController, 127, lfo + kLfoAmplify);
      for (int o = 0; o < 3; ++o)
        if (q[kOscMode[o]] != 0) add(source, 72, kOscDetune[o]);
      set(Control::Modulation);
    }
  }
  // The reverb send as written at CC91 = 40, in proportion to CC91: r/40
  // per step, in routes of at most 63/64 each. A dry patch stays dry.
  if (hasSource(patch, kReverbController)) {
    set(Control::Reverb);
  } else {
    int units = static_cast<int>(std::lround(q[kReverbSend] * 64.0 / kDefaultReverbSend));
    const size_t n = static_cast<size_t>((units + 62) / 63);
    if (room(n)) {
      for (; units > 0; units -= std::min(units, 63)) add(kReverbController, static_cast<uint8_t>(64 + std::min(units, 63)), kReverbSend);
      q[kReverbSend] = 0;
      set(Control::Reverb);
    }
  }
  // The chorus send adds to the patch's chorus (CC93 is 0 by default).
  if (hasSource(patch, kChorusController)) {
    set(Control::Chorus);
  } else if (q[kChorusAmount] >= 64 && room(1)) {
    add(kChorusController, 80, kChorusAmount);
    set(Control::Chorus);
  }
  return f;
}

}  // namespace orvo::tool
