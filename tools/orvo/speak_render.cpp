// The module behind `orvo speak` and its rendering.
#include "orvo/speak_render.h"

#include <sndfile.h>

#include <memory>

#include "format/module_writer.h"
#include "format/params.h"
#include "orvo/speak_contour.h"
#include "orvo/wav_output.h"
#include "player/module_validator.h"
#include "player/tune_player.h"
#include "synth/speech/speech_synth.h"

namespace orvo::tool {

namespace {

constexpr int32_t kRate = 44100;
// At the default tempo (500,000 us per beat) one tick is one frame.
constexpr uint32_t kTicksPerBeat = 22050;
constexpr int kSpeedController = 4;  // 63 + speed
constexpr uint8_t kVelocity = 100;
// A voice dies away at the end of an utterance instead of stopping dead:
// the carrier's note-off comes this many blocks (about 35 ms) before the
// last sound ends, and its release (about 1.8 dB per block) fades it out.
constexpr uint32_t kFadeBlocks = 12;
constexpr uint8_t kCarrierRelease = 28;
// The pitch contour reaches oscillator 1's transpose through controller 1:
// value v adds v / 8 semitones to a transpose set 8 semitones low, so 64 is
// the note itself.
constexpr int kContourController = 1;
constexpr uint8_t kContourAmount = 64 + 64 / kContourStepsPerSemitone;
constexpr uint8_t kContourTransposeBase = 64 - kContourCentre / kContourStepsPerSemitone;

// Voice parameters of the carrier: one TriSaw at colour 0 (a falling saw,
// the brightest shape), no filter or distortion, a quick attack, full
// sustain and a short release.
TunePatch carrierPatch() {
  TunePatch p;
  p.name = "speech carrier";
  using namespace param;
  auto& v = p.params;
  v[pan] = 64;            // centre
  v[transpose] = 64;
  v[osc1Mode] = 1;        // TriSaw
  v[osc1Ring] = 0;
  v[osc1Transpose] = kContourTransposeBase;
  v[osc1Detune] = 64;
  v[osc1Color] = 0;       // a falling saw
  v[osc1Volume] = 100;
  for (int o = kOscStride; o <= 2 * kOscStride; o += kOscStride) {  // oscillators 2 and 3 off
    v[osc1Mode + o] = 0;
    v[osc1Transpose + o] = 64;
    v[osc1Detune + o] = 64;
  }
  v[filterBalance] = 64;
  v[env1Attack] = 16;
  v[env1Decay] = 0;       // straight to sustain
  v[env1Sustain] = 127;
  v[env1SustainTime] = 64;  // sustain held
  v[env1Release] = kCarrierRelease;
  v[env1Amplify] = 127;
  v[voiceKeySync] = 0;    // free-running oscillators
  v[patchByte(chanVolume)] = 100;
  v[patchByte(chorusAmount)] = 64;  // dry only
  v[patchByte(chorusDelayLeft)] = 64;
  v[patchByte(chorusDelayRight)] = 64;
  p.polyphony = 1;
  p.routes = {{static_cast<uint8_t>(kContourController), kContourAmount, static_cast<uint8_t>(osc1Transpose)}};
  return p;
}

// Global block: no reverb or delay, master cuts open, master compressor off.
std::vector<uint8_t> globalBlock() {
  using namespace param;
  std::vector<uint8_t> g(kGlobalParamCount, 0);
  g[delayAmount] = 64;     // no wet signal
  g[masterLowCut] = 0;     // at its lowest corner
  g[masterHighCut] = 127;  // bypassed
  return g;
}

}  // namespace

uint32_t speechBlocks(const std::string& text, int speed) {
  std::vector<uint32_t> starts;
  uint32_t blocks = 0;
  tokenStartBlocks(text, speed, starts, blocks);
  return blocks;
}

bool speakModule(const std::string& text, const SpeakSettings& settings, std::vector<uint8_t>& module,
                 uint32_t& frames, std::string& error, const std::vector<int>& accents) {
  if (text.find_first_of("!_") != std::string::npos) {
    error = "the text holds for note events (\"!\" or \"_\"); speak plays it once with one held note";
    return false;
  }
  if (text.find('\0') != std::string::npos) {
    error = "the text contains a NUL character";
    return false;
  }
  // Trailing digits would stretch the closing pause; they end the text anyway.
  std::string body = text;
  while (!body.empty() && body.back() >= '0' && body.back() <= '9') body.pop_back();
  // The text starts at once; a pause after it, then a hold for ever.
  const std::string spoken = body + " !";
  if (body.size() > kSpeakTextLimit) {
    error = "the text is too long for a speech block (" + std::to_string(text.size()) + " characters)";
    return false;
  }
  const uint32_t blocks = speechBlocks(spoken, settings.speed);
  const uint32_t sounding = speechBlocks(body + "!", settings.speed);
  const uint32_t noteFrames = blocks * kNominalBlockLength;
  const uint32_t releaseFrames = (sounding > kFadeBlocks ? sounding - kFadeBlocks : 1) * kNominalBlockLength;

  Tune tune;
  tune.ticksPerBeat = kTicksPerBeat;
  TuneChannel& ch = tune.channels[kSpeechChannel];
  TuneRecord on;
  on.time = 0;
  on.value[0] = static_cast<uint8_t>(settings.note);
  on.value[1] = kVelocity;
  TuneRecord off = on;
  off.time = releaseFrames;
  off.value[1] = 0;
  ch.notes = {on, off};
  TuneRecord speed;
  speed.time = 0;
  speed.value[0] = static_cast<uint8_t>(63 + settings.speed);
  ch.controllers[kSpeedController - 1] = {speed};
  TuneRecord pitch;
  pitch.value[0] = kContourCentre;
  ch.controllers[kContourController - 1] = {pitch};
  if (settings.contour) {
    ch.controllers[kContourController - 1].clear();
    for (const ContourPoint& point : pitchContour(body + "!", settings.speed, accents, sounding)) {
      pitch.time = point.block * kNominalBlockLength;
      pitch.value[0] = point.value;
      ch.controllers[kContourController - 1].push_back(pitch);
    }
  }
  tune.globalParams = globalBlock();
  tune.patches = {carrierPatch()};
  tune.speechTexts = {spoken};
  module = writeModule(tune);
  frames = noteFrames + static_cast<uint32_t>(kSpeakTailSeconds * kRate);
  std::string problem;
  if (!validateModule(module.data(), module.size(), problem, kRate)) {
    error = "the speech module is not valid: " + problem;
    return false;
  }
  return true;
}

bool renderModule(const std::vector<uint8_t>& module, uint32_t frames, std::vector<float>& stereo,
                  std::string& error) {
  auto player = std::make_unique<TunePlayer>();
  if (!open(*player, module.data(), kRate)) {
    error = "the player rejected the speech module";
    return false;
  }
  play(*player, 0);
  stereo.assign(static_cast<size_t>(frames) * 2, 0.0f);
  constexpr uint32_t kChunk = 4096;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = frames - done < kChunk ? frames - done : kChunk;
    render(*player, stereo.data() + static_cast<size_t>(done) * 2, n, false);
    done += n;
  }
  close(*player);
  return true;
}

bool speakToWav(const std::vector<std::string>& texts, const SpeakSettings& settings, const std::string& path,
                std::string& error, const std::vector<std::string>& inputs,
                const std::vector<std::vector<int>>& accents) {
  WavOutput wav;
  if (!wav.open(path, inputs, kRate, 2, SF_FORMAT_PCM_16, error)) return false;
  SNDFILE* file = wav.file();
  // Clip rather than wrap samples beyond full scale.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  std::vector<uint8_t> module;
  std::vector<float> stereo;
  for (size_t k = 0; k < texts.size(); ++k) {
    uint32_t frames = 0;
    const std::vector<int> none;
    if (!speakModule(texts[k], settings, module, frames, error, k < accents.size() ? accents[k] : none) ||
        !renderModule(module, frames, stereo, error)) {
      return false;  // the temporary is discarded
    }
    const sf_count_t count = static_cast<sf_count_t>(stereo.size() / 2);
    if (sf_writef_float(file, stereo.data(), count) != count) {
      error = path + ": writing failed: " + sf_strerror(file);
      return false;
    }
  }
  return wav.commit(error);
}

bool writeWav(const std::string& path, const std::vector<float>& stereo, int32_t sampleRate,
              std::string& error, const std::vector<std::string>& inputs) {
  WavOutput wav;
  if (!wav.open(path, inputs, sampleRate, 2, SF_FORMAT_PCM_16, error)) return false;
  SNDFILE* file = wav.file();
  // Clip rather than wrap samples beyond full scale.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t frames = static_cast<sf_count_t>(stereo.size() / 2);
  const sf_count_t written = sf_writef_float(file, stereo.data(), frames);
  if (written != frames) {
    error = path + ": writing failed: " + sf_strerror(file);
    return false;
  }
  return wav.commit(error);
}

}  // namespace orvo::tool
