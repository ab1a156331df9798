// The instrument behind every plugin format: the engine, the bank it plays
// (patches in program order, globals, speech texts, each channel's first
// program) and the host parameters that edit it. It knows no plugin format.
//
// Timing: a host block of n frames with events at frames f0 <= f1 <= ... is
// rendered as the tune player renders a module: the engine renders up to
// each event frame, takes the events due there in the sequencer's order
// (channels ascending; program, controllers 1..7, pitch bend, then notes;
// a second record of one list a round later), and goes on. Events therefore
// reach the engine between the same two frames whatever the host's block
// size, and the samples are those of `orvo render` of the same performance.
//
// Threads: `process` runs on the audio thread and allocates nothing;
// `loadBank` and `saveBank` run on another thread; `parameter` and
// `setParameter` on either (hosts differ) and never touch the engine. A
// loaded bank is handed over through a second image that `process` takes at
// the start of its next call, and parameters edit that newest image. Its
// bytes are written and read through atomic references, so a save taken
// while a parameter changes sees every byte either before or after the
// edit. The engine plays its own copy of the patch map, which only the audio
// thread touches: an edit marks its patch, and the next `process` copies the
// marked patches (and the globals, when one changed) before it renders.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "synth/units/constants.h"

namespace orvo {
struct SynthEngine;
}

namespace orvo::tool {
struct Bank;
}

namespace orvo::plugin {

inline constexpr int kMaxPatches = 128;
inline constexpr int kMaxRoutes = 255;
inline constexpr int kPatchSlotBytes = kPatchHeaderBytes + kModRouteBytes * kMaxRoutes;
inline constexpr int kPatchTableBytes = 4 * kMaxPatches;
inline constexpr int kPatchMapBytes = kPatchTableBytes + kMaxPatches * kPatchSlotBytes;
inline constexpr int kSpeechStorageBytes = 8192;
inline constexpr int kMaxSpeechTexts = 63;
inline constexpr int kMaxEventsPerCall = 4096;
inline constexpr int kDefaultPolyphony = 8;
static_assert(kPatchSlotBytes == 855, "a patch slot holds the header and 255 routes");
static_assert(kMaxSpeechTexts < kSpeechTexts, "texts 0..62 are what controller 4 selects");

// One MIDI message from the host, at a frame of the current block.
struct MidiMessage {
  uint32_t frame;
  uint8_t size;
  uint8_t data[3];
};

// The bank as the engine reads it: every patch in a fixed slot of the patch
// map (so that routes can be added without moving the others), the global
// block and the speech texts. The strings are touched only by the loading
// and saving thread.
struct BankImage {
  uint8_t patchMap[kPatchMapBytes];
  uint8_t globals[kGlobalParamCount];
  int32_t patchCount;
  int32_t startPrograms[kChannelCount];
  char speechStorage[kSpeechStorageBytes];
  const char* texts[kSpeechTextSlots];

  std::string midi;
  uint32_t ticksPerBeat;
  std::vector<std::string> patchNames;
  std::vector<std::string> speechTexts;

  uint8_t* patch(int program) { return patchMap + kPatchTableBytes + program * kPatchSlotBytes; }
  const uint8_t* patch(int program) const { return patchMap + kPatchTableBytes + program * kPatchSlotBytes; }
};

// The bank a new instance plays: one patch per channel, each with the
// bank format's defaults, channel c starting on program c.
tool::Bank defaultBank();

class Instrument {
 public:
  Instrument();
  ~Instrument();
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  // Host rate. False when the engine cannot run at it: `process` then
  // writes silence.
  bool setSampleRate(double rate);
  bool rateSupported() const { return rateSupported_; }
  // Restarts the engine on the current bank (all notes gone).
  void restart();

  // Audio thread.
  void process(const MidiMessage* events, uint32_t count, float* left, float* right, uint32_t frames);
  // Within the parameter's range (a bank may hold a mode value beyond its
  // names; it is kept until the parameter is moved).
  float parameter(uint32_t index) const;
  void setParameter(uint32_t index, float value);

  // Other thread. `loadBank` parses TOML text (false: `error` names the
  // line and the fault, nothing changes); `saveBank` writes it.
  bool loadBank(const std::string& text, const std::string& name, std::string& error);
  bool loadBank(const tool::Bank& bank, std::string& error);
  bool loadBankFile(const std::string& path, std::string& error);
  std::string saveBank() const;
  // Writes saveBank() to `path` whole or not at all (through a temporary
  // file beside it, renamed over it). False: `error` names the file.
  bool saveBankFile(const std::string& path, std::string& error) const;

  SynthEngine* engine() { return engine_; }

 private:
  void takePendingBank();
  void startEngine();
  void applyGlobals();
  void copyPatch(int program);
  void takeEditedPatches();
  void markEdited(int program);
  void notePrograms();
  void dispatch(const MidiMessage* group, uint32_t count);
  int selectedProgram(const BankImage& image) const;
  uint8_t* selectedPatch() const;
  float rawParameter(uint32_t index) const;
  void renderSpan(float* left, float* right, uint32_t offset, uint32_t frames);

  SynthEngine* engine_;
  std::unique_ptr<BankImage> images_[2];
  BankImage* live_;                    // what the engine plays (audio thread)
  std::atomic<BankImage*> latest_;     // what a save reads: the live image, or the one staged
  std::atomic<int> handover_{0};       // 0 idle, 1 staged image waiting, 2 staging, 3 taking
  int32_t sampleRate_ = kNominalSampleRate;
  bool rateSupported_ = true;
  std::atomic<int32_t> selectedChannel_{0};
  std::atomic<bool> globalsChanged_{false};
  // The patch map the engine reads (audio thread), and the programs edited
  // since it was last copied, one bit each.
  std::unique_ptr<uint8_t[]> enginePatches_;
  std::atomic<uint32_t> editedPatches_[kMaxPatches / 32] = {};
  std::atomic<int32_t> channelProgram_[kChannelCount] = {};
  uint8_t eventBytes_[kMaxEventsPerCall * 3 + 1];
  uint32_t order_[kMaxEventsPerCall];
  uint32_t keys_[kMaxEventsPerCall];
};

}  // namespace orvo::plugin
