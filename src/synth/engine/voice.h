// Voice: three oscillators into a mono buffer, two filters (single, serial or
// parallel), distortion, DC blocker, then gain ramp and equal-power pan:
//   L += s * sqrt(1 - pan) + 2^-18,  R += s * sqrt(pan) + 2^-18.
#pragma once

#include <cstdint>

#include "format/layout.h"
#include "synth/units/dc_blocker.h"
#include "synth/units/distortion.h"
#include "synth/units/envelope.h"
#include "synth/units/filter.h"
#include "synth/units/lfo.h"
#include "synth/units/oscillator.h"
#include "synth/units/simd.h"

namespace orvo {

struct Voice {
  int32_t note;
  float velocity;
  int32_t gate;
  float gain;
  float gainStep;
  float noteOffset;
  int32_t routing;
  float panLeft;
  float panRight;
  float filter1Level;
  float filter2Level;
  int32_t syncMode;
  float inverseBlockLength;  // the rate's, from init
  Oscillator osc[3];
  Filter filter[2];
  Envelope env[2];
  Lfo lfo[2];
  Distortion distortion;
  DcBlocker dcBlocker;
  // What applyParams applied last, while the settings are still its
  // (applyControlParams or applyRenderParams alone clear appliedValid): a
  // unit's settings are a function of its parameters (and the oscillators'
  // of the key) alone, so that the same again changes nothing.
  int32_t appliedValid;
  int32_t appliedNote;
  float appliedParams[kVoiceParamCount];
};

// Every field: no note, settings 0, the units' init with the rate's constants
// and random-wave seeds drawn from `seeds`.
void init(Voice& voice, const SampleRateConstants& rates, SeedSequence& seeds);
// Clears the units' running state (new random-wave seeds from `seeds`); note,
// gate, gain, envelope levels and the derived values stay.
void reset(Voice& voice, SeedSequence& seeds);
// p: the 59 modulated voice parameters. applyParams is applyControlParams
// (what the control step reads: transpose, sync mode, envelopes, LFOs) and
// applyRenderParams (what only the render reads), in either order; units
// whose parameters (and key) are those of the previous applyParams are not
// set again.
void applyParams(Voice& voice, const float* p);
void applyControlParams(Voice& voice, const float* p);
void applyRenderParams(Voice& voice, const float* p);
void noteOn(Voice& voice, int note, int velocity);
void noteOff(Voice& voice);
// Once per control block: envelopes, LFOs, and the gain ramp towards
// envelope 1 over the coming block.
void tick(Voice& voice);

// The engine's block buffers a voice renders with.
struct VoiceBuffers {
  float* voiceBuffer;
  float* voiceBuffer2;
  const float* auxBusA;
  const float* auxBusB;
};
// The lane renderer (voice_lanes.cpp, at the width simdWidth() chose): adds
// frames of voices[0..count) into the channel buffer, each sample summed in
// list order, the same samples as each voice rendered alone in turn.
void renderVoices(Voice* const* voices, int count, const VoiceBuffers& buffers, float* channelBuffer, int frames);
// Whether one of the voice's oscillators reads an aux bus, which the strips
// of the channels before its own fill during the block.
bool readsAuxBus(const Voice& voice);
// The same for the voice once applyRenderParams(p) has set it.
bool paramsReadAuxBus(const float* p);
// Renders voices[0..count) (at most kVoiceCount) of any channels, voice i's
// stereo frames into outputs[i] (2 * frames floats, used as scratch on the
// way): the samples renderVoices adds into a channel buffer. For voices that
// read no aux bus.
void renderVoicesApart(Voice* const* voices, float* const* outputs, int count, const VoiceBuffers& buffers,
                       int frames);
// renderVoicesApart in three parts, each of which reads and advances only
// its own units of the voices, so that a voice's parts of successive blocks
// may run on different threads, each on a copy of the voice of its own:
// Sources, the oscillators into the upper half of each output (the phases
// and the noise); Filters, the filters and the distortion in place (their
// state); Output, the DC blocker, gain ramp and pan into the stereo frames
// (the blocker's state and the gain). The parts in this order give
// renderVoicesApart's samples.
enum class VoicePart { Sources, Filters, Output };
void renderVoicesApartPart(Voice* const* voices, float* const* outputs, int count, const VoiceBuffers& buffers,
                           int frames, VoicePart part);
// The lane renderer's filter stage at one width, for measures and checks:
// each filter over its own buffer in place, those of a family side by side.
// False, doing nothing, when the width is not available.
bool renderFilterLanes(SimdWidth width, Filter* const* filters, int count, float* const* buffers, int frames);

}  // namespace orvo
