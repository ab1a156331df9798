// Golden renders: small tunes, one or a few per unit and mode, rendered as
// float through the tune player and compared with stored hashes of their
// sample bits. Each stored hash was taken only after the render's character
// had been checked (levels, spectrum, stereo image, tails).
//
// Each is rendered again split over 2, 7 and every core: the same bits.
//
// ORVO_GOLDEN_OUT=<dir> writes every render as a 16-bit WAV into <dir> and
// prints its measurements and hash, to check a changed render by ear or eye.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "player/tune_player.h"
#include "synth/engine/span_render.h"
#include "tune_builder.h"
#ifdef ORVO_HAVE_TASK_POOL
#include "orvo/task_pool.h"
#endif

namespace orvo::golden {
namespace {

using Edit = void (*)(Tune&);

// One row of kCases. name also becomes the gtest parameter name, so it must be unique and hold
// only letters, digits and underscores. edit starts from baseTune, and frames counts stereo
// frames, so a render holds 2 * frames floats.
struct Case {
  const char* name;
  Edit edit;
  int frames;
  uint64_t hash;  // FNV-1a 64 over the float bits of the interleaved render
};

constexpr int kShort = 16384;  // note off at tick 48, about frame 8270
constexpr int kLong = 44100;

// Every case is an edit of this patch, so changing a byte here can move many stored hashes at
// once.
Patch basePatch() {
  Patch p;
  p[param::pan] = 64;
  p[param::transpose] = 64;
  // The parameters of the three oscillators lie 6 apart: o = 2 turns osc1Detune into osc3Detune.
  // Other edits below count on the same stride.
  for (int o = 0; o < 3; ++o) {
    p[param::osc1Transpose + 6 * o] = 64;
    p[param::osc1Detune + 6 * o] = 64;
    p[param::osc1Color + 6 * o] = 64;
  }
  p[param::osc1Mode] = 1;
  // Has to follow the loop above, which put 64 here.
  p[param::osc1Color] = 0;  // falling saw
  p[param::osc1Volume] = 100;
  p[param::filter1Cutoff] = 64;
  p[param::filter2Cutoff] = 64;
  p[param::filterBalance] = 64;
  p[param::distInputGain] = 32;
  p[param::distParam1] = 64;
  p[param::distParam2] = 64;
  // Written to six consecutive parameters from the attack onwards, so the values depend on the
  // order in which the envelope's parameters are declared.
  const uint8_t env1[6] = {10, 64, 96, 64, 40, 127};
  const uint8_t env2[6] = {20, 50, 0, 64, 40, 127};
  for (int i = 0; i < 6; ++i) {
    p[param::env1Attack + i] = env1[i];
    p[param::env2Attack + i] = env2[i];
  }
  p[param::lfo1Rate] = 64;
  p[param::lfo2Rate] = 64;
  p[param::lfo1KeySync] = 1;
  p[param::lfo2KeySync] = 1;
  p[param::voiceKeySync] = 1;
  // Channel parameters find their place in the patch through patchByte; the voice parameters above
  // index it directly.
  p[patchByte(param::chanVolume)] = 100;
  p[patchByte(param::chanDistInputGain)] = 32;
  p[patchByte(param::chanDistParam1)] = 64;
  p[patchByte(param::chanDistParam2)] = 64;
  p[patchByte(param::chorusAmount)] = 64;  // bypassed
  p[patchByte(param::chorusFeedback)] = 64;
  p[patchByte(param::chorusDelayLeft)] = 10;
  p[patchByte(param::chorusDelayRight)] = 12;
  p[patchByte(param::chorusModRate)] = 64;
  p[patchByte(param::chorusModPhase)] = 64;
  p[patchByte(param::compThreshold)] = 64;
  p[patchByte(param::compRatio)] = 64;
  p[patchByte(param::compAttack)] = 20;
  p[patchByte(param::compRelease)] = 40;
  p[patchByte(param::compOutGain)] = 64;
  p[kPatchPolyphonyByte] = 8;
  return p;
}

Tune baseTune() {
  Tune t;
  t.globals[param::delayAmount] = 64;  // global delay bypassed
  t.globals[param::delayFeedback] = 64;
  t.globals[param::masterHighCut] = 127;  // high cut bypassed
  // Reverb damping 0 keeps the reverb silent; master compressor mode 0 is off.
  t.patches = {basePatch()};
  // Tick, channel, key, velocity. A velocity of 0 ends the note, so key 69 is held from tick 0 to
  // tick 48.
  t.notes = {{0, 0, 69, 100}, {48, 0, 69, 0}};
  return t;
}

// A reference into t.patches: appending another patch may leave it dangling, so finish with it
// first, as oscAux does.
Patch& p0(Tune& t) { return t.patches[0]; }

// Of the sources used below, 9 is envelope 2, 10 and 11 are LFO 1 and LFO 2, and 12 is the key.
void route(Patch& p, uint8_t source, uint8_t amount, uint8_t destination) {
  p.routes.push_back({source, amount, destination});
}

// ---- oscillators ----
void oscSaw(Tune&) {}
// Still mode 1, as in the saw: colour alone takes the wave from falling saw at 0 through triangle
// at 64 towards rising saw at 120.
void oscTriangle(Tune& t) { p0(t)[param::osc1Color] = 64; }
void oscRisingSaw(Tune& t) { p0(t)[param::osc1Color] = 120; }
void oscSquare(Tune& t) { p0(t)[param::osc1Mode] = 2, p0(t)[param::osc1Color] = 64; }
void oscNarrowPulse(Tune& t) { p0(t)[param::osc1Mode] = 2, p0(t)[param::osc1Color] = 16; }
void oscSine(Tune& t) { p0(t)[param::osc1Mode] = 3; }
void oscWhiteNoise(Tune& t) { p0(t)[param::osc1Mode] = 4, p0(t)[param::osc1Color] = 0; }
void oscBandNoise(Tune& t) { p0(t)[param::osc1Mode] = 4, p0(t)[param::osc1Color] = 110; }
// Oscillator 1 becomes a sine, and oscillator 2 runs in mode 5, transposed 12 above the centre of
// 64.
void oscFm(Tune& t) {
  Patch& p = p0(t);
  p[param::osc1Mode] = 3;
  p[param::osc1Volume] = 40;
  p[param::osc2Mode] = 5;
  p[param::osc2Transpose] = 76;
  p[param::osc2Volume] = 100;
}
void oscRing(Tune& t) {
  Patch& p = p0(t);
  p[param::osc2Mode] = 3;
  p[param::osc2Ring] = 1;
  p[param::osc2Transpose] = 71;
  p[param::osc2Volume] = 127;
}
// Three saws with detune 56, 64 and 72; the middle one keeps the 64 of the base patch. The third
// also sits 12 below the transpose centre.
void oscThreeDetuned(Tune& t) {
  Patch& p = p0(t);
  for (int o = 0; o < 3; ++o) {
    p[param::osc1Mode + 6 * o] = 1;
    p[param::osc1Color + 6 * o] = 0;
    p[param::osc1Volume + 6 * o] = 60;
  }
  p[param::osc1Detune] = 56;
  p[param::osc3Detune] = 72;
  p[param::osc3Transpose] = 52;
}
// Channel 0 feeds an aux bus at volume 0; channel 1 plays it through an
// aux oscillator and a low-pass.
void oscAux(Tune& t, int bus) {
  Patch& send = p0(t);
  send[patchByte(param::chanVolume)] = 0;
  send[bus == 0 ? patchByte(param::auxASend) : patchByte(param::auxBSend)] = 127;
  Patch recv = basePatch();
  recv[param::osc1Mode] = bus == 0 ? 6 : 7;
  recv[param::osc1Volume] = 127;
  recv[param::filter1Mode] = 1;
  recv[param::filter1Cutoff] = 70;
  t.patches.push_back(recv);
  // The patch just appended is number 1, and channel 1 is pointed at it; channel 0 keeps the
  // sender.
  t.program[1] = 1;
  // Appended after channel 0's note off at tick 48, so the list is not in tick order. build has to
  // go on accepting that.
  t.notes.push_back({0, 1, 40, 100});
  t.notes.push_back({48, 1, 40, 0});
}
// Both cases store the same hash: bus B read by oscillator mode 7 must give the very bits of bus A
// read by mode 6.
void oscAuxA(Tune& t) { oscAux(t, 0); }
void oscAuxB(Tune& t) { oscAux(t, 1); }

// ---- filters ----
void filterMode(Tune& t, uint8_t mode, uint8_t resonance) {
  // The modes run from 1 to 7: low, band, high, notch, peak, ladder low, ladder high. With the
  // cutoff fixed at 60, the cases differ only in mode and resonance.
  p0(t)[param::filter1Mode] = mode;
  p0(t)[param::filter1Cutoff] = 60;
  p0(t)[param::filter1Resonance] = resonance;
}
void filterLow(Tune& t) { filterMode(t, 1, 100); }
void filterBand(Tune& t) { filterMode(t, 2, 100); }
void filterHigh(Tune& t) { filterMode(t, 3, 100); }
void filterNotch(Tune& t) { filterMode(t, 4, 60); }
void filterPeak(Tune& t) { filterMode(t, 5, 100); }
void filterLadderLow(Tune& t) { filterMode(t, 6, 100); }
void filterLadderHigh(Tune& t) { filterMode(t, 7, 80); }
void filterSerial(Tune& t) {
  Patch& p = p0(t);
  p[param::filter1Mode] = 1, p[param::filter1Cutoff] = 90, p[param::filter1Resonance] = 60;
  p[param::filter2Mode] = 3, p[param::filter2Cutoff] = 50, p[param::filter2Resonance] = 60;
  p[param::filterRouting] = 1;
}
// The low-pass sits at 40 and the high-pass at 100, so the two paths pass different ends of the
// spectrum and their mix shows in the result.
void filterParallel(Tune& t) {
  Patch& p = p0(t);
  p[param::filter1Mode] = 1, p[param::filter1Cutoff] = 40, p[param::filter1Resonance] = 90;
  p[param::filter2Mode] = 3, p[param::filter2Cutoff] = 100, p[param::filter2Resonance] = 20;
  p[param::filterRouting] = 2;
}
// One byte away from filterParallel: if this hash moves and that one does not, look at the
// balance.
void filterParallelBalanced(Tune& t) {
  filterParallel(t);
  p0(t)[param::filterBalance] = 20;
}
void filterEnvelopeSweep(Tune& t) {
  Patch& p = p0(t);
  p[param::filter1Mode] = 6, p[param::filter1Cutoff] = 30, p[param::filter1Resonance] = 90;
  route(p, 9, 110, param::filter1Cutoff);  // envelope 2 opens it
}

// ---- distortion ----
struct DistSetting {
  uint8_t mode, gain, p1, p2;
};
// Row M holds mode M. Modes 5 to 11 are the seven filters again, with p1 as cutoff and p2 as
// resonance. Rows 5 to 10 repeat the settings of the filter cases, so VoiceDistLowPass and
// FilterLowPass share a hash, and so on up to the ladder low-pass. Row 11 has resonance 90 where
// filterLadderHigh has 80, so those two hashes differ.
constexpr DistSetting kDist[12] = {
    {0, 32, 64, 64},  {1, 80, 100, 64}, {2, 70, 100, 80}, {3, 32, 100, 5},
    {4, 32, 60, 0},   {5, 32, 60, 100}, {6, 32, 60, 100}, {7, 32, 60, 100},
    {8, 32, 60, 60},  {9, 32, 60, 100}, {10, 32, 60, 100}, {11, 32, 60, 90},
};
// The setting is a template argument because Case holds a plain function pointer: each M gives a
// function of its own. M must stay within 0 to 11, the rows of kDist.
template <int M>
void voiceDist(Tune& t) {
  const DistSetting& s = kDist[M];
  Patch& p = p0(t);
  p[param::distMode] = s.mode, p[param::distInputGain] = s.gain, p[param::distParam1] = s.p1, p[param::distParam2] = s.p2;
}
// Two notes panned apart (pan follows the key) give the channel stage a
// stereo signal with different sides.
template <int M>
void chanDist(Tune& t) {
  const DistSetting& s = kDist[M];
  Patch& p = p0(t);
  // Pan starts from 0 instead of the base patch's 64, leaving the key route to place keys 69 and
  // 100.
  p[param::pan] = 0;
  route(p, 12, 127, param::pan);
  p[patchByte(param::chanDistMode)] = s.mode, p[patchByte(param::chanDistInputGain)] = s.gain, p[patchByte(param::chanDistParam1)] = s.p1, p[patchByte(param::chanDistParam2)] = s.p2;
  t.notes.push_back({0, 0, 100, 100});
  t.notes.push_back({48, 0, 100, 0});
}

// ---- LFO waves, key-synced, opening a resonant low-pass ----
template <int Wave>
void lfoWave(Tune& t) {
  Patch& p = p0(t);
  p[param::filter1Mode] = 1, p[param::filter1Cutoff] = 40, p[param::filter1Resonance] = 80;
  // Wave goes straight into the mode: 0 saw, 1 triangle, 2 pulse, 3 sine. Mode 0 is a wave here,
  // not "off" as it is for the distortion.
  p[param::lfo1Mode] = Wave, p[param::lfo1Rate] = 85, p[param::lfo1Amplify] = 100;
  route(p, 10, 127, param::filter1Cutoff);
}
// Uses LFO 2, where the other LFO cases use LFO 1, and moves the pitch of a sine instead of a
// cutoff.
void lfoCentredPitch(Tune& t) {
  Patch& p = p0(t);
  p[param::osc1Mode] = 3;
  p[param::lfo2Mode] = 3, p[param::lfo2Rate] = 90, p[param::lfo2Polarity] = 2, p[param::lfo2Amplify] = 12, p[param::lfo2Phase] = 32;
  route(p, 11, 127, param::transpose);
}
void lfoNegativeOneShot(Tune& t) {
  Patch& p = p0(t);
  // The cutoff starts high, at 110, so that a negative swing has room to close the filter.
  p[param::filter1Mode] = 1, p[param::filter1Cutoff] = 110, p[param::filter1Resonance] = 40;
  p[param::lfo1Mode] = 0, p[param::lfo1Rate] = 70, p[param::lfo1EnvMode] = 1, p[param::lfo1Polarity] = 1, p[param::lfo1Amplify] = 80;
  route(p, 10, 127, param::filter1Cutoff);
}

// ---- channel chorus ----
void chorus(Tune& t) {
  Patch& p = p0(t);
  // Any amount other than 64 switches the chorus on, since 64 is its bypass.
  p[patchByte(param::chorusAmount)] = 100, p[patchByte(param::chorusFeedback)] = 64, p[patchByte(param::chorusDelayLeft)] = 20, p[patchByte(param::chorusDelayRight)] = 28;
  p[patchByte(param::chorusModRate)] = 80, p[patchByte(param::chorusModDepth)] = 60, p[patchByte(param::chorusModPhase)] = 32;
}
void flanger(Tune& t) {
  Patch& p = p0(t);
  p[param::osc1Mode] = 4;  // noise shows the comb
  p[patchByte(param::chorusAmount)] = 96, p[patchByte(param::chorusFeedback)] = 110, p[patchByte(param::chorusDelayLeft)] = 1, p[patchByte(param::chorusDelayRight)] = 1;
  p[patchByte(param::chorusModRate)] = 90, p[patchByte(param::chorusModDepth)] = 20, p[patchByte(param::chorusModPhase)] = 64;
}
// The channel distortion has to be on here: with mode 0 there would be nothing for the order of
// the two effects to change.
void chorusBeforeDistortion(Tune& t) {
  chorus(t);
  Patch& p = p0(t);
  p[patchByte(param::fxOrder)] = 1;
  p[patchByte(param::chanDistMode)] = 1, p[patchByte(param::chanDistInputGain)] = 70, p[patchByte(param::chanDistParam1)] = 100;
}

// ---- global delay and reverb, with short notes and long tails ----
void globalDelay(Tune& t) {
  p0(t)[patchByte(param::delaySend)] = 127;
  // Goes to seven consecutive globals from delayAmount, so the values depend on the order of those
  // parameters.
  const uint8_t d[7] = {100, 30, 20, 30, 30, 10, 64};
  for (int i = 0; i < 7; ++i) t.globals[param::delayAmount + i] = d[i];
  // Replaces the base notes. If 48 ticks take about 8270 frames, 8 take about 1380, which leaves
  // more than 42000 of the 44100 frames for the release and the echoes.
  t.notes = {{0, 0, 69, 100}, {8, 0, 69, 0}};
}
void globalDelayInverted(Tune& t) {
  globalDelay(t);
  // Below the bypass value of 64 the wet signal is inverted, above it is not. These lines must
  // come after globalDelay, which sets the same globals.
  t.globals[param::delayAmount] = 10;  // mostly inverted wet
  t.globals[param::delayFeedback] = 100;
  t.globals[param::delayModDepth] = 0;
}
void reverb(Tune& t) {
  p0(t)[patchByte(param::reverbSend)] = 127;
  // baseTune leaves the damping at 0, which silences the reverb, so a reverb case must raise it as
  // well as the send.
  t.globals[param::reverbTime] = 100, t.globals[param::reverbHighDamp] = 100, t.globals[param::reverbLowCut] = 20;
  t.globals[param::reverbInputGain] = 100;
  t.notes = {{0, 0, 69, 100}, {8, 0, 69, 0}};
}
void reverbDark(Tune& t) {
  reverb(t);
  // Damping drops to 20, not to 0, which would leave no reverb to hear. The send, input gain and
  // short note stay those of reverb.
  t.globals[param::reverbTime] = 40, t.globals[param::reverbHighDamp] = 20, t.globals[param::reverbLowCut] = 60;
}

// ---- dynamics and equalisation ----
template <int Detector, int Link>
void compressor(Tune& t) {
  Patch& p = p0(t);
  // Off centre, so that left and right differ in level. With equal sides, linked and separate
  // detection would have nothing to tell them apart.
  p[param::pan] = 30;
  p[patchByte(param::compMode)] = Detector, p[patchByte(param::compStereoLink)] = Link, p[patchByte(param::compAutoGain)] = 1, p[patchByte(param::compLookahead)] = 5;
  p[patchByte(param::compThreshold)] = 40, p[patchByte(param::compRatio)] = 120, p[patchByte(param::compAttack)] = 10, p[patchByte(param::compRelease)] = 50, p[patchByte(param::compOutGain)] = 64;
}
void masterCompressor(Tune& t) {
  // Nine consecutive globals from masterCompMode. The first value, 1, is the mode, and anything
  // but 0 there turns the compressor on.
  const uint8_t c[9] = {1, 1, 1, 2, 50, 100, 5, 40, 64};
  for (int i = 0; i < 9; ++i) t.globals[param::masterCompMode + i] = c[i];
}
void bassBoost(Tune& t) {
  p0(t)[patchByte(param::boost)] = 127;
  // Key 45 lies two octaves below the base tune's key 69, down where a bass boost acts.
  t.notes = {{0, 0, 45, 100}, {48, 0, 45, 0}};
}
// The reference for bassBoost: the same low note with the boost taken out again, so the two cases
// differ in that byte alone.
void bassBoostOff(Tune& t) {
  bassBoost(t);
  p0(t)[patchByte(param::boost)] = 0;
}
void masterCut(Tune& t) {
  t.globals[param::masterLowCut] = 40;
  t.globals[param::masterHighCut] = 90;
}

// After an intended change in sound, check the render through ORVO_GOLDEN_OUT before storing its
// new hash; both the report and the failure message print it.
const Case kCases[] = {
    {"OscSaw", oscSaw, kShort, 0xc5e7d6ca1bfc8041ull},
    {"OscTriangle", oscTriangle, kShort, 0xf76f80bb8c05d835ull},
    {"OscRisingSaw", oscRisingSaw, kShort, 0xe6246364fb7d9dc1ull},
    {"OscSquare", oscSquare, kShort, 0x1ca37341de349a91ull},
    {"OscNarrowPulse", oscNarrowPulse, kShort, 0xd9b7156cf16d49b5ull},
    {"OscSine", oscSine, kShort, 0x8a3a8253a8eb9445ull},
    {"OscWhiteNoise", oscWhiteNoise, kShort, 0xc2288efb33007201ull},
    {"OscBandNoise", oscBandNoise, kShort, 0x024cdbd2b1b7149dull},
    {"OscFm", oscFm, kShort, 0x8b05e16980a15f2dull},
    {"OscRing", oscRing, kShort, 0x95444d2ce3ac39a9ull},
    {"OscThreeDetuned", oscThreeDetuned, kShort, 0x4d578b634666f029ull},
    {"OscAuxA", oscAuxA, kShort, 0xe879d1c448cfdbd5ull},
    {"OscAuxB", oscAuxB, kShort, 0xe879d1c448cfdbd5ull},
    {"FilterLowPass", filterLow, kShort, 0x75a90d891cc63a01ull},
    {"FilterBandPass", filterBand, kShort, 0xfecb1ff25d7ae535ull},
    {"FilterHighPass", filterHigh, kShort, 0xe734916274b61915ull},
    {"FilterNotch", filterNotch, kShort, 0xed863f82c6ab57f1ull},
    {"FilterPeak", filterPeak, kShort, 0x071c73667b1b0291ull},
    {"FilterLadderLowPass", filterLadderLow, kShort, 0xb340ee8715fb00d1ull},
    {"FilterLadderHighPass", filterLadderHigh, kShort, 0x6aff75d29122ea2dull},
    {"FilterSerial", filterSerial, kShort, 0x33dec3d700227ff5ull},
    {"FilterParallel", filterParallel, kShort, 0x67f67dde08fa3ea9ull},
    {"FilterParallelBalanced", filterParallelBalanced, kShort, 0xa6114811ae797551ull},
    {"FilterEnvelopeSweep", filterEnvelopeSweep, kShort, 0x161e8531218740b5ull},
    {"VoiceOverdrive", voiceDist<1>, kShort, 0x4604348506aeef95ull},
    {"VoiceClip", voiceDist<2>, kShort, 0xc653c33d32e979e1ull},
    {"VoiceBitCrusher", voiceDist<3>, kShort, 0xa1c7d15e41c5a809ull},
    {"VoiceDecimator", voiceDist<4>, kShort, 0xe57ff86ccc437169ull},
    {"VoiceDistLowPass", voiceDist<5>, kShort, 0x75a90d891cc63a01ull},
    {"VoiceDistBandPass", voiceDist<6>, kShort, 0xfecb1ff25d7ae535ull},
    {"VoiceDistHighPass", voiceDist<7>, kShort, 0xe734916274b61915ull},
    {"VoiceDistNotch", voiceDist<8>, kShort, 0xed863f82c6ab57f1ull},
    {"VoiceDistPeak", voiceDist<9>, kShort, 0x071c73667b1b0291ull},
    {"VoiceDistLadderLowPass", voiceDist<10>, kShort, 0xb340ee8715fb00d1ull},
    {"VoiceDistLadderHighPass", voiceDist<11>, kShort, 0x00cfc447b2147f4dull},
    {"ChannelDistOff", chanDist<0>, kShort, 0x797732dc75455c42ull},
    {"ChannelOverdrive", chanDist<1>, kShort, 0x77179202c33ae153ull},
    {"ChannelClip", chanDist<2>, kShort, 0x24526a58a2daad26ull},
    {"ChannelBitCrusher", chanDist<3>, kShort, 0x7c99801b0db3a5a5ull},
    {"ChannelDecimator", chanDist<4>, kShort, 0x4576477ed6e0746full},
    {"ChannelDistLowPass", chanDist<5>, kShort, 0xc1eb3497b378fafcull},
    {"ChannelDistBandPass", chanDist<6>, kShort, 0x648781a8d7886cf7ull},
    {"ChannelDistHighPass", chanDist<7>, kShort, 0x34098c217127aca8ull},
    {"ChannelDistNotch", chanDist<8>, kShort, 0x37bf842aa776bc85ull},
    {"ChannelDistPeak", chanDist<9>, kShort, 0xb21e793ace0b4130ull},
    {"ChannelDistLadderLowPass", chanDist<10>, kShort, 0xabb2011c7de10019ull},
    {"ChannelDistLadderHighPass", chanDist<11>, kShort, 0xb3b7c34e829ba72eull},
    {"LfoSaw", lfoWave<0>, kShort, 0xe648e2739d52ce21ull},
    {"LfoTriangle", lfoWave<1>, kShort, 0x290681fdd26c3ce1ull},
    {"LfoPulse", lfoWave<2>, kShort, 0xb7eb32947cd20a1dull},
    {"LfoSine", lfoWave<3>, kShort, 0x166ca19388aab53dull},
    {"LfoCentredPitch", lfoCentredPitch, kShort, 0x21693618d06495d9ull},
    {"LfoNegativeOneShot", lfoNegativeOneShot, kShort, 0x40142385adf38ac1ull},
    {"Chorus", chorus, kShort, 0xccf160be07e7871eull},
    {"Flanger", flanger, kShort, 0x195779a29f652429ull},
    {"ChorusBeforeDistortion", chorusBeforeDistortion, kShort, 0x9a2d4e660f10490full},
    {"GlobalDelay", globalDelay, kLong, 0x36508403bcd7ebbcull},
    {"GlobalDelayInverted", globalDelayInverted, kLong, 0x79b9284f2c2e6736ull},
    {"Reverb", reverb, kLong, 0x37505371444401b4ull},
    {"ReverbDark", reverbDark, kLong, 0xd34e0daa394fdf64ull},
    {"CompressorPeakLinked", compressor<1, 0>, kShort, 0xf7cd85787fcf58d7ull},
    {"CompressorRmsLinked", compressor<2, 0>, kShort, 0x2242c50d0a1fd2d5ull},
    {"CompressorPeakStereo", compressor<1, 1>, kShort, 0x42057b9dd9c9fb3eull},
    {"CompressorRmsStereo", compressor<2, 1>, kShort, 0x090759d21011db7eull},
    {"MasterCompressor", masterCompressor, kShort, 0xea75eccda83770c1ull},
    {"BassBoost", bassBoost, kShort, 0xf9d79ab91d41d4b1ull},
    {"BassBoostOff", bassBoostOff, kShort, 0x6375cdb21110dae5ull},
    {"MasterCut", masterCut, kShort, 0x34fab264629c5435ull},
};

// gtest finds this by argument-dependent lookup, so it must stay in Case's namespace. Without it,
// failures would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Hashes the bits, not the values: 0.0 and -0.0 give different results, and so does a change in
// the last bit of one sample. No samples at all give the start value.
uint64_t fnv1a(const std::vector<float>& samples) {
  uint64_t h = 14695981039346656037ull;
  for (float f : samples) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int b = 0; b < 4; ++b) {
      // Taken lowest byte first by shifting, so the hash does not depend on the byte order of the
      // machine.
      h ^= (bits >> (8 * b)) & 0xFFu;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// With `spans`, rendered over spans of blocks, flushed only when the store
// is full and at the end.
std::vector<float> renderCase(const Case& c, const TaskRunner* runner = nullptr, SpanStore* spans = nullptr) {
  Tune tune = baseTune();
  c.edit(tune);
  const std::vector<uint8_t> module = build(tune);
  auto player = std::make_unique<TunePlayer>();
  setTaskRunner(*player, runner);
  EXPECT_TRUE(open(*player, module.data(), 44100));
  play(*player, 0);
  // The store belongs to the caller and is only lent to the engine, from here until it is detached
  // below.
  if (spans != nullptr) setSpanStore(player->engine(), spans);
  // Sized once and never grown: with a span store, samples may be written here after the render
  // call that asked for them has returned.
  std::vector<float> out(2 * static_cast<size_t>(c.frames));
  // Uneven request sizes, as an output thread would make them.
  for (int done = 0, step = 1; done < c.frames; step = step * 3 % 997 + 1) {
    // The steps run 1, 4, 13, 40, 121, 364, 96 and so on (364 * 3 % 997 + 1 = 96). They stay
    // between 1 and 997, so the loop always moves on, and the last one is cut to the frames left.
    const int n = std::min(step, c.frames - done);
    render(*player, out.data() + 2 * done, static_cast<uint32_t>(n), false);
    done += n;
  }
  // Detaching flushes what is still recorded, so it has to come before the player closes and
  // before out is read.
  if (spans != nullptr) setSpanStore(player->engine(), nullptr);
  close(*player);
  return out;
}

// ---- measurements for the report mode ----

constexpr double kPiD = 3.14159265358979323846;

void writeWav(const std::string& path, const std::vector<float>& s) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // A file that cannot be opened is skipped without a message, so the directory must already
  // exist.
  if (!f) return;
  const uint32_t data = static_cast<uint32_t>(s.size() * 2);
  // Writes the bytes as they lie in memory. WAV fields are little-endian, so this relies on a
  // little-endian machine.
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f);
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk, 8 for the
  // data chunk's header, then the data.
  u32(36 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  // Format chunk of 16 bytes: PCM, 2 channels, 44100 frames a second, 176400 bytes a second, 4
  // bytes a frame, 16 bits a sample.
  u32(16), u16(1), u16(2), u32(44100), u32(44100 * 4), u16(4), u16(16);
  std::fwrite("data", 1, 4, f);
  u32(data);
  for (float x : s) {
    // 0.5 becomes 16384, while 1.0 would become 32768 and is held at 32767. fmin drops a NaN in
    // favour of the limit, so the cast below gets a value in range even for a render that is not
    // finite.
    const float v = std::fmax(-32767.0f, std::fmin(32767.0f, std::nearbyint(x * 32768.0f)));
    u16(static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  std::fclose(f);
}

// Needs at least 5120 frames: the spectrum reads frames 1024 to 5119, and the tail reads the last
// 4096.
void report(const Case& c, const std::vector<float>& s, uint64_t hash) {
  const size_t frames = s.size() / 2;
  double peak = 0, eL = 0, eR = 0, eDiff = 0, tail = 0;
  // Skips the attack and stops at frame 8192, just before the base note ends at about 8270, so the
  // levels describe the held sound.
  const size_t a0 = 1024, a1 = std::min<size_t>(frames, 8192);
  for (float v : s) peak = std::fmax(peak, std::fabs(v));
  for (size_t i = a0; i < a1; ++i) {
    eL += double(s[2 * i]) * s[2 * i];
    eR += double(s[2 * i + 1]) * s[2 * i + 1];
    eDiff += double(s[2 * i] - s[2 * i + 1]) * (s[2 * i] - s[2 * i + 1]);
  }
  for (size_t i = frames - 4096; i < frames; ++i) tail += double(s[2 * i]) * s[2 * i] + double(s[2 * i + 1]) * s[2 * i + 1];
  // Spectrum of the held part (left + right), 4096 samples, 10.8 Hz bins.
  const int n = 4096;
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) {
    // A Hann window, which fades both ends to zero so that a tone between two bins leaks less into
    // the others.
    const double w = 0.5 - 0.5 * std::cos(2 * kPiD * i / n);
    x[i] = w * (s[2 * (a0 + i)] + s[2 * (a0 + i) + 1]);
  }
  double best = 0, bestHz = 0, sumP = 0, sumPf = 0;
  // A plain DFT, some 8 million sine and cosine pairs for each case, which is bearable because
  // only the report mode runs it. Bin 0 is left out so that a DC offset cannot count as the peak.
  for (int k = 1; k < n / 2; ++k) {
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
      const double ph = 2 * kPiD * k * i / n;
      re += x[i] * std::cos(ph);
      im -= x[i] * std::sin(ph);
    }
    const double p = re * re + im * im;
    // Key 69, at 440 Hz, falls nearest to bin 41, which prints as 441 Hz.
    const double hz = 44100.0 * k / n;
    sumP += p;
    sumPf += p * hz;
    if (p > best) best = p, bestHz = hz;
  }
  const size_t m = a1 - a0;
  // tail sums 4096 frames of two samples, hence the 8192. The centroid is the mean frequency
  // weighted by power, and the 1e-30 keeps a silent render from dividing by zero.
  std::printf("%-26s peak %.3f rmsL %.4f rmsR %.4f side %.4f tail %.2e peakHz %.0f centroid %.0f hash 0x%016llxull\n",
              c.name, peak, std::sqrt(eL / m), std::sqrt(eR / m), std::sqrt(eDiff / m), std::sqrt(tail / 8192),
              bestHz, sumPf / (sumP + 1e-30), static_cast<unsigned long long>(hash));
  std::printf("  peak level %.1f dB;", 10 * std::log10(best + 1e-30));
  // Brightness over time (1024-frame windows, zero-crossing rate in Hz) and
  // level over time (2048-frame windows), to see sweeps, echoes and tails.
  std::printf(" zcr");
  for (size_t w = 0; w + 1024 <= std::min<size_t>(frames, 12288); w += 1024) {
    int z = 0;
    // Counts sign changes in the left channel only.
    for (size_t i = w + 1; i < w + 1024; ++i) z += (s[2 * i] >= 0) != (s[2 * i - 2] >= 0);
    // A cycle crosses zero twice, so 1024 frames with z crossings hold z / 2 cycles: 20 crossings
    // print as 430 Hz.
    std::printf(" %d", static_cast<int>(z * 44100.0 / 2048));
  }
  std::printf("\n  rms");
  // Whole windows only: 8 for a short case and 21 for a long one, whose last 1092 frames are not
  // shown.
  for (size_t w = 0; w + 2048 <= frames; w += 2048) {
    double e = 0;
    for (size_t i = w; i < w + 2048; ++i) e += double(s[2 * i]) * s[2 * i] + double(s[2 * i + 1]) * s[2 * i + 1];
    std::printf(" %.3f", std::sqrt(e / 4096));
  }
  std::printf("\n");
}

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, RenderMatchesStoredHash) {
  const Case& c = GetParam();
  const std::vector<float> s = renderCase(c);
  const uint64_t hash = fnv1a(s);
  // Comes before the checks, so a render that fails them is still written out and measured.
  if (const char* dir = std::getenv("ORVO_GOLDEN_OUT")) {
    writeWav(std::string(dir) + "/" + c.name + ".wav", s);
    report(c, s, hash);
  }
  // Checked before the hash, so that a NaN or an infinity is reported as such and not just as a
  // mismatch.
  for (float v : s) ASSERT_TRUE(std::isfinite(v)) << c.name;
  EXPECT_EQ(hash, c.hash) << c.name << " renders as 0x" << std::hex << hash;
}

#ifdef ORVO_HAVE_TASK_POOL
// Compares with the stored hash, not with a fresh single-threaded render. After a change in sound
// this fails along with RenderMatchesStoredHash; failing alone, it points at the split over
// threads.
TEST_P(Golden, SameBitsOnEveryThreadCount) {
  const Case& c = GetParam();
  for (const int threads : {2, 7, tool::availableCores()}) {
    // A new pool for each thread count. It outlives the player that uses its runner, because
    // renderCase closes the player before returning.
    tool::TaskPool pool(threads);
    const TaskRunner runner = pool.runner();
    const uint64_t hash = fnv1a(renderCase(c, &runner));
    EXPECT_EQ(hash, c.hash) << c.name << " on " << threads << " threads renders as 0x" << std::hex << hash;
  }
}

TEST_P(Golden, SameBitsOverSpans) {
  const Case& c = GetParam();
  // One store serves all the thread counts in turn, so this also checks that a store can be
  // attached again after it was detached.
  auto spans = std::make_unique<SpanStore>();
  for (const int threads : {1, 2, 7, tool::availableCores()}) {
    tool::TaskPool pool(threads);
    const TaskRunner runner = pool.runner();
    // One thread passes no runner at all, which tests the spans by themselves before the tasks are
    // split.
    const uint64_t hash = fnv1a(renderCase(c, threads > 1 ? &runner : nullptr, spans.get()));
    EXPECT_EQ(hash, c.hash) << c.name << " over spans on " << threads << " threads renders as 0x" << std::hex
                            << hash;
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Units, Golden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvo::golden
