#include "plugin/instrument.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "orvo/bank.h"
#include "format/params.h"
#include "plugin/host_params.h"
#include "synth/engine/synth_engine.h"

namespace orvo::plugin {
namespace {

constexpr uint8_t kEndOfBuffer = 0xFD;
// The random waves' seed: the one orvo render uses unless told otherwise, so
// that the plugin and a render of its performance give the same samples.
constexpr uint32_t kSeed = 1;

// Parameter bytes cross threads one byte at a time.
uint8_t loadByte(const uint8_t& b) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(b)).load(std::memory_order_relaxed);
}
void storeByte(uint8_t& b, uint8_t v) { std::atomic_ref<uint8_t>(b).store(v, std::memory_order_relaxed); }

// Sequencer order of the messages of one instant: per channel its program,
// controllers by number, pitch bend, then its notes; a list's second record
// goes out a round later, after every first record.
enum Rank : uint32_t { kProgramRank = 0, kBendRank = 16, kNoteRank = 17 };

// The engine message for a host message, or false for what a module cannot
// carry (key and channel pressure, controllers the engine ignores, system
// messages) and for a program that the bank does not have.
bool translate(const MidiMessage& m, int patchCount, uint8_t out[3], uint32_t& rank) {
  if (m.size < 1) return false;
  const uint8_t status = m.data[0];
  const uint8_t kind = status & 0xF0;
  const int need = (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
  if (status < 0x80 || status >= 0xF0 || m.size < need) return false;
  for (int i = 1; i < need; ++i)
    if (m.data[i] >= 0x80) return false;
  out[0] = status;
  out[1] = m.data[1];
  out[2] = need == 3 ? m.data[2] : 0;
  switch (kind) {
    case 0x80:
      out[0] = static_cast<uint8_t>(0x90 | (status & 0x0F));
      out[2] = 0;
      rank = kNoteRank;
      return true;
    case 0x90:
      rank = kNoteRank;
      return true;
    case 0xB0:
      // Controllers 1..7 feed the patches; 120 and 123..127 are the hosts'
      // all-sound-off and all-notes-off.
      if (out[1] >= 1 && out[1] <= 7) rank = out[1];
      else if (out[1] == 120 || out[1] >= 123) rank = 8 + (out[1] - 120);
      else return false;
      return true;
    case 0xC0:
      if (out[1] >= patchCount) return false;
      rank = kProgramRank;
      return true;
    case 0xE0:
      rank = kBendRank;
      return true;
    default:
      return false;
  }
}

int messageLength(uint8_t status) { return (status & 0xF0) == 0xC0 ? 2 : 3; }

}  // namespace

tool::Bank defaultBank() {
  tool::Bank bank;
  bank.midi = "performance.mid";
  for (int g = 0; g < kGlobalParamCount; ++g) bank.globals[g] = globalParams()[g].defaultValue;
  for (int c = 0; c < kChannelCount; ++c) {
    TunePatch patch;
    patch.name = "channel " + std::to_string(c + 1);
    for (int b = 0; b < kPatchParamCount; ++b) patch.params[b] = patchParams()[b].defaultValue;
    patch.polyphony = kDefaultPolyphony;
    bank.patches.push_back(patch);
    bank.startPrograms[c] = c;
  }
  return bank;
}

Instrument::Instrument()
    : engine_(new SynthEngine()),
      images_{std::make_unique<BankImage>(), std::make_unique<BankImage>()},
      live_(images_[0].get()),
      latest_(images_[0].get()),
      enginePatches_(new uint8_t[kPatchMapBytes]()) {
  hostParam(0);  // the table is built here, never on the audio thread
  std::string error;
  loadBank(defaultBank(), error);
  takePendingBank();
}

Instrument::~Instrument() { delete engine_; }

bool Instrument::setSampleRate(double rate) {
  const double r = std::nearbyint(rate);
  sampleRate_ = (r >= 1.0 && r <= 1.0e6) ? static_cast<int32_t>(r) : 0;
  startEngine();
  return rateSupported_;
}

void Instrument::restart() { startEngine(); }

void Instrument::startEngine() {
  rateSupported_ = false;
  if (!sampleRateSupported(sampleRate_)) return;
  for (std::atomic<uint32_t>& bits : editedPatches_) bits.store(0, std::memory_order_relaxed);
  for (int b = 0; b < kPatchTableBytes; ++b) enginePatches_[b] = live_->patchMap[b];
  for (int p = 0; p < live_->patchCount; ++p) copyPatch(p);
  if (!init(engine_, enginePatches_.get(), sampleRate_, kSeed)) return;
  if (getBlockLength(engine_) > maxBlockFrames) return;
  rateSupported_ = true;
  applyGlobals();
  setTexts(*speechInstance(engine_), live_->texts);
  // Each channel's first program, as a module sends it at tick 0.
  int n = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    const int p = live_->startPrograms[c];
    if (p < 0 || p >= live_->patchCount) continue;
    eventBytes_[n++] = static_cast<uint8_t>(0xC0 | c);
    eventBytes_[n++] = static_cast<uint8_t>(p);
  }
  eventBytes_[n] = kEndOfBuffer;
  processEvents(engine_, eventBytes_);
  notePrograms();
}

// The globals as the image holds them now: the bytes are read as they are
// written, through atomic references, since a parameter may be changing.
void Instrument::applyGlobals() {
  uint8_t globals[kGlobalParamCount];
  for (int g = 0; g < kGlobalParamCount; ++g) globals[g] = loadByte(live_->globals[g]);
  setGlobals(engine_, globals);
}

// One patch's bytes from the live image into the engine's map, read as they
// are written.
void Instrument::copyPatch(int program) {
  const uint8_t* from = live_->patch(program);
  uint8_t* to = enginePatches_.get() + kPatchTableBytes + program * kPatchSlotBytes;
  for (int b = 0; b < kPatchSlotBytes; ++b) to[b] = loadByte(from[b]);
}

// An edit is marked after its bytes are stored: a copy taken after the mark
// holds the edit, and one taken during a later edit is taken again.
void Instrument::markEdited(int program) {
  editedPatches_[program / 32].fetch_or(1u << (program % 32), std::memory_order_release);
}

void Instrument::takeEditedPatches() {
  for (int w = 0; w < kMaxPatches / 32; ++w) {
    if (editedPatches_[w].load(std::memory_order_relaxed) == 0) continue;
    const uint32_t bits = editedPatches_[w].exchange(0, std::memory_order_acquire);
    for (int k = 0; k < 32; ++k)
      if (((bits >> k) & 1u) != 0 && 32 * w + k < live_->patchCount) copyPatch(32 * w + k);
  }
}

void Instrument::notePrograms() {
  for (int c = 0; c < kChannelCount; ++c)
    channelProgram_[c].store(engine_->channelControls[c].bytes[0], std::memory_order_relaxed);
}

void Instrument::takePendingBank() {
  int staged = 1;
  if (handover_.load(std::memory_order_relaxed) != staged) return;
  if (!handover_.compare_exchange_strong(staged, 3, std::memory_order_acquire)) return;
  live_ = live_ == images_[0].get() ? images_[1].get() : images_[0].get();
  startEngine();
  handover_.store(0, std::memory_order_release);
}

void Instrument::renderSpan(float* left, float* right, uint32_t offset, uint32_t frames) {
  if (frames == 0) return;
  render(engine_, left + offset, frames, right + offset, false);
}

void Instrument::process(const MidiMessage* events, uint32_t count, float* left, float* right, uint32_t frames) {
  takePendingBank();
  if (globalsChanged_.load(std::memory_order_relaxed) && globalsChanged_.exchange(false, std::memory_order_acquire) &&
      rateSupported_)
    applyGlobals();
  if (rateSupported_) takeEditedPatches();
  if (!rateSupported_) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    return;
  }
  uint32_t pos = 0;
  uint32_t i = 0;
  auto frameOf = [&](const MidiMessage& m) { return std::min(std::max(m.frame, pos), frames); };
  while (i < count) {
    const uint32_t f = frameOf(events[i]);
    renderSpan(left, right, pos, f - pos);
    pos = f;
    uint32_t j = i + 1;
    while (j < count && frameOf(events[j]) == f) ++j;
    dispatch(events + i, j - i);
    i = j;
  }
  renderSpan(left, right, pos, frames - pos);
  // The engine's arithmetic never makes a non-finite sample from finite
  // settings; should one appear, the host still gets silence, not NaN.
  for (uint32_t k = 0; k < frames; ++k) {
    if (!std::isfinite(left[k])) left[k] = 0.0f;
    if (!std::isfinite(right[k])) right[k] = 0.0f;
  }
}

void Instrument::dispatch(const MidiMessage* group, uint32_t count) {
  count = std::min<uint32_t>(count, kMaxEventsPerCall);
  uint8_t messages[kMaxEventsPerCall][3];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t rank = 0;
    if (!translate(group[i], live_->patchCount, messages[n], rank)) continue;
    const uint32_t channel = messages[n][0] & 0x0F;
    uint32_t round = 0;
    if (rank != kNoteRank) {
      const uint32_t same = (channel << 8) | rank;
      for (uint32_t k = 0; k < n; ++k)
        if ((keys_[k] & 0xFFFF) == same) ++round;
    }
    keys_[n] = (round << 16) | (channel << 8) | rank;
    order_[n] = n;
    ++n;
  }
  if (n == 0) return;
  // Stable insertion sort by key: notes keep the host's order.
  for (uint32_t i = 1; i < n; ++i) {
    const uint32_t o = order_[i];
    uint32_t k = i;
    while (k > 0 && keys_[order_[k - 1]] > keys_[o]) {
      order_[k] = order_[k - 1];
      --k;
    }
    order_[k] = o;
  }
  uint32_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* m = messages[order_[i]];
    const int len = messageLength(m[0]);
    for (int b = 0; b < len; ++b) eventBytes_[used++] = m[b];
  }
  eventBytes_[used] = kEndOfBuffer;
  processEvents(engine_, eventBytes_);
  notePrograms();
}

int Instrument::selectedProgram(const BankImage& image) const {
  const int c = selectedChannel_.load(std::memory_order_relaxed);
  const int p = channelProgram_[c].load(std::memory_order_relaxed);
  return p < image.patchCount ? p : 0;
}

uint8_t* Instrument::selectedPatch() const {
  BankImage* image = latest_.load(std::memory_order_acquire);
  return image->patch(selectedProgram(*image));
}

float Instrument::parameter(uint32_t index) const {
  const HostParam& hp = hostParam(index);
  return std::clamp(rawParameter(index), static_cast<float>(hp.minimum), static_cast<float>(hp.maximum));
}

float Instrument::rawParameter(uint32_t index) const {
  const HostParam& hp = hostParam(index);
  const BankImage* image = latest_.load(std::memory_order_acquire);
  const uint8_t* patch = selectedPatch();
  switch (hp.kind) {
    case ParamKind::Channel:
      return static_cast<float>(selectedChannel_.load(std::memory_order_relaxed));
    case ParamKind::PatchByte:
      return loadByte(patch[hp.slot]);
    case ParamKind::Polyphony:
      return loadByte(patch[kPatchPolyphonyByte]);
    case ParamKind::RouteCount:
      return loadByte(patch[kPatchRouteCountByte]);
    case ParamKind::RouteSource:
    case ParamKind::RouteAmount:
    case ParamKind::RouteTarget: {
      const int part = static_cast<int>(hp.kind) - static_cast<int>(ParamKind::RouteSource);
      if (hp.slot >= loadByte(patch[kPatchRouteCountByte])) return static_cast<float>(hp.defaultValue);
      return loadByte(patch[kPatchHeaderBytes + kModRouteBytes * hp.slot + part]);
    }
    case ParamKind::Global:
      return loadByte(image->globals[hp.slot]);
    case ParamKind::Status:
      return rateSupported_ ? 0.0f : 1.0f;
  }
  return 0.0f;
}

void Instrument::setParameter(uint32_t index, float value) {
  const HostParam& hp = hostParam(index);
  if (!std::isfinite(value)) return;
  const int v = static_cast<int>(std::clamp(std::nearbyint(value), static_cast<float>(hp.minimum),
                                            static_cast<float>(hp.maximum)));
  // The newest bank: the one playing, or one loaded and about to play.
  BankImage* image = latest_.load(std::memory_order_acquire);
  const int program = selectedProgram(*image);
  uint8_t* patch = image->patch(program);
  const uint8_t b = static_cast<uint8_t>(v);
  // A host that restores or repeats a value changes nothing: restoring the
  // default of a route slot past the patch's routes adds no route.
  if (hp.kind != ParamKind::Channel && std::nearbyint(parameter(index)) == static_cast<float>(v)) return;
  switch (hp.kind) {
    case ParamKind::Channel:
      selectedChannel_.store(v, std::memory_order_relaxed);
      break;
    case ParamKind::PatchByte:
      storeByte(patch[hp.slot], b);
      break;
    case ParamKind::Polyphony:
      storeByte(patch[kPatchPolyphonyByte], b);
      break;
    case ParamKind::RouteCount:
      storeByte(patch[kPatchRouteCountByte], b);
      break;
    case ParamKind::RouteSource:
    case ParamKind::RouteAmount:
    case ParamKind::RouteTarget: {
      const int part = static_cast<int>(hp.kind) - static_cast<int>(ParamKind::RouteSource);
      storeByte(patch[kPatchHeaderBytes + kModRouteBytes * hp.slot + part], b);
      // Editing a slot past the patch's routes brings the routes up to it;
      // the slots between take the neutral route (amount 64).
      if (hp.slot >= loadByte(patch[kPatchRouteCountByte])) {
        for (int r = loadByte(patch[kPatchRouteCountByte]); r < hp.slot; ++r) {
          uint8_t* route = patch + kPatchHeaderBytes + kModRouteBytes * r;
          storeByte(route[0], 0);
          storeByte(route[1], 64);
          storeByte(route[2], static_cast<uint8_t>(kPatchParamCount));
        }
        for (int k = 0; k < kModRouteBytes; ++k)
          if (k != part) {
            const int neutral = k == 0 ? 0 : k == 1 ? 64 : kPatchParamCount;
            storeByte(patch[kPatchHeaderBytes + kModRouteBytes * hp.slot + k], static_cast<uint8_t>(neutral));
          }
        storeByte(patch[kPatchRouteCountByte], static_cast<uint8_t>(hp.slot + 1));
      }
      break;
    }
    case ParamKind::Global:
      storeByte(image->globals[hp.slot], b);
      globalsChanged_.store(true, std::memory_order_release);
      break;
    case ParamKind::Status:
      break;
  }
  if (hp.kind != ParamKind::Channel && hp.kind != ParamKind::Global && hp.kind != ParamKind::Status)
    markEdited(program);
}

bool Instrument::loadBank(const std::string& text, const std::string& name, std::string& error) {
  tool::Bank bank;
  std::vector<std::string> warnings;
  if (!tool::parseBank(text, name, bank, error, warnings)) return false;
  return loadBank(bank, error);
}

bool Instrument::loadBankFile(const std::string& path, std::string& error) {
  tool::Bank bank;
  std::vector<std::string> warnings;
  if (!tool::readBank(path, bank, error, warnings)) return false;
  return loadBank(bank, error);
}

bool Instrument::loadBank(const tool::Bank& bank, std::string& error) {
  if (bank.patches.empty()) {
    error = "the bank has no patch";
    return false;
  }
  if (bank.patches.size() > static_cast<size_t>(kMaxPatches)) {
    error = "the bank has more than 128 patches";
    return false;
  }
  size_t speechBytes = 0;
  for (const std::string& t : bank.speechTexts) speechBytes += t.size() + 1;
  if (bank.speechTexts.size() > static_cast<size_t>(kMaxSpeechTexts) || speechBytes > kSpeechStorageBytes) {
    error = "the bank's speech texts are too long";
    return false;
  }
  // Take the image that the audio thread is not playing and not taking.
  for (;;) {
    int s = handover_.load(std::memory_order_acquire);
    if ((s == 0 || s == 1) && handover_.compare_exchange_weak(s, 2, std::memory_order_acquire)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  BankImage& image = *(live_ == images_[0].get() ? images_[1] : images_[0]);
  std::memset(image.patchMap, 0, sizeof image.patchMap);
  image.patchCount = static_cast<int32_t>(bank.patches.size());
  image.patchNames.clear();
  for (int p = 0; p < kMaxPatches; ++p) {
    const uint32_t offset = static_cast<uint32_t>(kPatchTableBytes + std::min(p, image.patchCount - 1) * kPatchSlotBytes);
    for (int k = 0; k < 4; ++k) image.patchMap[4 * p + k] = static_cast<uint8_t>(offset >> (8 * k));
  }
  for (int p = 0; p < image.patchCount; ++p) {
    const TunePatch& src = bank.patches[p];
    uint8_t* dst = image.patch(p);
    std::copy(src.params.begin(), src.params.end(), dst);
    dst[kPatchPolyphonyByte] = src.polyphony;
    dst[kPatchRouteCountByte] = static_cast<uint8_t>(std::min<size_t>(src.routes.size(), kMaxRoutes));
    for (int r = 0; r < dst[kPatchRouteCountByte]; ++r) {
      uint8_t* route = dst + kPatchHeaderBytes + kModRouteBytes * r;
      route[0] = src.routes[r].source;
      route[1] = src.routes[r].amount;
      route[2] = src.routes[r].destination;
    }
    image.patchNames.push_back(src.name);
  }
  std::copy(bank.globals.begin(), bank.globals.end(), image.globals);
  for (int c = 0; c < kChannelCount; ++c) image.startPrograms[c] = bank.startPrograms[c];
  // Texts as a module's reader lays them out: the bank's texts, then none.
  size_t at = 0;
  for (const char*& t : image.texts) t = nullptr;
  for (size_t i = 0; i < bank.speechTexts.size(); ++i) {
    std::memcpy(image.speechStorage + at, bank.speechTexts[i].c_str(), bank.speechTexts[i].size() + 1);
    image.texts[i] = image.speechStorage + at;
    at += bank.speechTexts[i].size() + 1;
  }
  image.speechTexts = bank.speechTexts;
  image.midi = bank.midi;
  image.ticksPerBeat = bank.ticksPerBeat;
  latest_.store(&image, std::memory_order_release);
  handover_.store(1, std::memory_order_release);
  return true;
}

std::string Instrument::saveBank() const {
  const BankImage& image = *latest_.load(std::memory_order_acquire);
  tool::Bank bank;
  bank.midi = image.midi;
  bank.ticksPerBeat = image.ticksPerBeat;
  // The plugin plays programs and controllers 1 to 7 as they come, and so
  // does a module built from the saved bank.
  bank.standardControls = false;
  for (int g = 0; g < kGlobalParamCount; ++g) bank.globals[g] = loadByte(image.globals[g]);
  for (int p = 0; p < image.patchCount; ++p) {
    const uint8_t* src = image.patch(p);
    TunePatch patch;
    patch.name = image.patchNames[p];
    for (int b = 0; b < kPatchParamCount; ++b) patch.params[b] = loadByte(src[b]);
    patch.polyphony = loadByte(src[kPatchPolyphonyByte]);
    const int routes = loadByte(src[kPatchRouteCountByte]);
    for (int r = 0; r < routes; ++r) {
      const uint8_t* route = src + kPatchHeaderBytes + kModRouteBytes * r;
      patch.routes.push_back({loadByte(route[0]), loadByte(route[1]), loadByte(route[2])});
    }
    bank.patches.push_back(patch);
  }
  for (int c = 0; c < kChannelCount; ++c) bank.startPrograms[c] = image.startPrograms[c];
  bank.speechTexts = image.speechTexts;
  return tool::writeBank(bank);
}

}  // namespace orvo::plugin

namespace orvo::plugin {

bool Instrument::saveBankFile(const std::string& path, std::string& error) const {
  const std::string text = saveBank();
  const std::string temporary = path + ".saving";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": cannot write: " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace orvo::plugin
