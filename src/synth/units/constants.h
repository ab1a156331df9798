// Sizes and fixed constants of the synthesizer, in one place.
#pragma once

#include <cstdint>

#include "format/layout.h"

namespace orvo {

// Capacities of the engine.
inline constexpr int kVoiceCount = 64;
inline constexpr int kSpeechChannel = 15;  // the sixteenth channel speaks or sings
inline constexpr int kOscillatorsPerVoice = 3;

// The module format's sizes (channels, parameters, patch layout, block
// limits) are in format/layout.h.

// Every block buffer holds this many frames; blockLength never exceeds it.
inline constexpr int maxBlockFrames = 280;
inline constexpr int kNominalBlockLength = 128;  // at 44,100 Hz
inline constexpr int kNominalSampleRate = 44100;

// Delay rings (power-of-two lengths, addressed by AND with length - 1).
inline constexpr int kChorusRingLength = 2048;
inline constexpr int kDelayRingLength = 32768;
inline constexpr int kModDelayFreeSpan = 1023;  // room left for the sweep
inline constexpr int kModDelayMaxDepth = 1023;

// Compressor.
inline constexpr int kCompressorDelayFrames = 5700;
inline constexpr int kCompressorMaxLookahead = 5645;  // nearest(128 * 44.1)
inline constexpr int kCompressorRmsLength = 8192;

// Reverb line lengths, left then right: combs 1..4, all-passes 1..2.
inline constexpr int kReverbLineLengths[12] = {1309, 1635, 1811, 1926, 220, 74,
                                               1327, 1631, 1833, 1901, 205, 77};
inline constexpr int kReverbLineTotal = 13949;
// Each line is stored with this many slots more past its end, where four
// samples that run over the end are read and written before they go back to
// the line's start.
inline constexpr int kReverbLineGuard = 3;
inline constexpr int kReverbLineStorage = kReverbLineTotal + 12 * kReverbLineGuard;

// Speech texts the speech channel can select.
inline constexpr int kSpeechTexts = 64;

// Speech tables.
inline constexpr int kPhonemeRows = 69;
inline constexpr int kPhonemeColumns = 19;
inline constexpr int kPhonemeTableBytes = 1311;
inline constexpr int kSpeechSymbols = 52;
inline constexpr int kSpeechCoefficients = 25;
inline constexpr int kSpeechResonators = 7;

// Shared numeric constants.
inline constexpr float paramScale = 0.0078125f;  // 1/128
inline constexpr float paramCentre = 64.0f;
inline constexpr float denormalOffset = 3.81469727e-06f;  // 2^-18

static_assert(kSpeechChannel == kChannelCount - 1);
static_assert(kPhonemeRows * kPhonemeColumns == kPhonemeTableBytes);
static_assert(kSpeechCoefficients == kSpeechResonators * 3 + 4);
static_assert(kCompressorMaxLookahead + 1 <= kCompressorDelayFrames);
static_assert(2 * kCompressorRmsLength == 16384);
static_assert((kChorusRingLength & (kChorusRingLength - 1)) == 0);
static_assert((kDelayRingLength & (kDelayRingLength - 1)) == 0);
// The farthest read of a ModDelay (base delay + depth, both driven to 128)
// stays inside its ring.
static_assert((kChorusRingLength - 1 - kModDelayFreeSpan) + kModDelayMaxDepth < kChorusRingLength);
static_assert(kReverbLineLengths[0] + kReverbLineLengths[1] + kReverbLineLengths[2] +
                  kReverbLineLengths[3] + kReverbLineLengths[4] + kReverbLineLengths[5] +
                  kReverbLineLengths[6] + kReverbLineLengths[7] + kReverbLineLengths[8] +
                  kReverbLineLengths[9] + kReverbLineLengths[10] + kReverbLineLengths[11] ==
              kReverbLineTotal);
// 96 kHz gives a block of 279 frames, the fastest rate the buffers serve.
static_assert(kNominalBlockLength * 96000 / kNominalSampleRate <= maxBlockFrames);

}  // namespace orvo
