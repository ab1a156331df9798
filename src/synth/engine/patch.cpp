/*
 * Rebuilds a run of parameters from the patch's bytes on each call and then applies its routes, so
 * no modulation carries over from the call before.
 */
#include "synth/engine/patch.h"

namespace orvo {

namespace {

float sourceValue(const SynthEngine& e, int voice, int channel, int source) {
  const Voice& v = e.voices[voice];
  // Any larger source byte reads as the key, so it never indexes the controller bytes.
  if (source > static_cast<int>(ModSource::Key)) source = static_cast<int>(ModSource::Key);
  switch (source) {
    case static_cast<int>(ModSource::Velocity):
      return v.velocity;
    case static_cast<int>(ModSource::Envelope1):
      return v.env[0].output;
    case static_cast<int>(ModSource::Envelope2):
      return v.env[1].output;
    case static_cast<int>(ModSource::Lfo1):
      return v.lfo[0].output;
    case static_cast<int>(ModSource::Lfo2):
      return v.lfo[1].output;
    case static_cast<int>(ModSource::Key):
      // Zero at note 48: note 60 gives 24, note 36 gives -24.
      return static_cast<float>((v.note - 48) * 2);
    default:  // controllers 1..7
      return static_cast<float>(e.channelControls[channel].bytes[source]);
  }
}

}  // namespace

void modulate(const SynthEngine& e, const uint8_t* patch, int voice, int channel, int first, int count,
              float* target) {
  for (int i = 0; i < count; ++i) target[i] = static_cast<float>(patch[first + i]);
  const int routes = patch[kPatchRouteCountByte];
  const uint8_t* route = patch + kPatchHeaderBytes;
  for (int r = 0; r < routes; ++r, route += kModRouteBytes) {
    const int dest = route[2] - first;
    if (dest < 0 || dest >= count) continue;
    // Byte 64 gives no modulation and lower ones invert the source: 32 subtracts half of it.
    const float amount = static_cast<float>(static_cast<int>(route[1]) - 64);
    const float value = sourceValue(e, voice, channel, route[0]) * amount / 64.0f;
    // Clamping at each route makes their order count: from 100, +50 then -50 ends at 78, the
    // reverse at 100.
    target[dest] = clampParam(target[dest] + value);
  }
}

}  // namespace orvo
