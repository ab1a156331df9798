// The plugin framework's side of the instrument: parameters, the bank as
// state, and the run call. Everything that makes sound is the instrument's.
#include "DistrhoPlugin.hpp"
#include "instrument_holder.h"
#include "plugin/host_params.h"
#include "plugin/instrument.h"

START_NAMESPACE_DISTRHO

namespace {

constexpr uint32_t kBankState = 0;
constexpr uint32_t kBankFileState = 1;
constexpr uint32_t kSaveBankFileState = 2;
constexpr uint32_t kStateCount = 3;

}  // namespace

// Translates the framework's calls into calls on the one Instrument it owns. The editor gets from
// the Plugin base to the InstrumentHolder base with a dynamic_cast, so both must remain public
// bases.
class OrvoPlugin : public Plugin, public InstrumentHolder {
 public:
  orvo::plugin::Instrument& instrument() override { return instrument_; }

  OrvoPlugin() : Plugin(orvo::plugin::kHostParamCount, 0, kStateCount) {
    // A refused rate is only logged; construction carries on, and sampleRateChanged can supply
    // another rate later.
    reportRate(instrument_.setSampleRate(getSampleRate()));
  }

 protected:
  const char* getLabel() const override { return "orvo"; }
  const char* getDescription() const override {
    return "orvo's 16-channel synthesizer: a bank of patches, its globals and speech texts, "
           "played as a tune module plays them";
  }
  const char* getMaker() const override { return "orvo"; }
  const char* getLicense() const override { return "ISC"; }
  uint32_t getVersion() const override { return d_version(0, 1, 0); }
  int64_t getUniqueId() const override { return d_cconst('O', 'r', 'v', 's'); }

  void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
    // Puts both outputs into one stereo group, so that a host can treat them as a pair instead of
    // two mono ports.
    port.groupId = kPortGroupStereo;
    Plugin::initAudioPort(input, index, port);
  }

  void initParameter(uint32_t index, Parameter& parameter) override {
    using orvo::plugin::ParamKind;
    const orvo::plugin::HostParam& p = orvo::plugin::hostParam(index);
    // Status values are reported by the instrument, so they are outputs that a host can't
    // automate; everything else is an automatable input.
    parameter.hints = p.kind == ParamKind::Status ? kParameterIsOutput | kParameterIsInteger
                                                  : kParameterIsAutomatable | kParameterIsInteger;
    if (p.kind != ParamKind::Status && p.minimum == 0 && p.maximum == 1) parameter.hints |= kParameterIsBoolean;
    parameter.name = p.name.c_str();
    parameter.shortName = p.name.c_str();
    parameter.symbol = p.symbol.c_str();
    parameter.ranges.min = static_cast<float>(p.minimum);
    parameter.ranges.max = static_cast<float>(p.maximum);
    parameter.ranges.def = static_cast<float>(p.defaultValue);
    const int count = p.maximum - p.minimum + 1;
    // enumValues.count is 8 bits wide: 256 entries would wrap to 0, so larger ranges go without a
    // list. A range of 0 to 127 gives 128 entries.
    if (!p.valueNames.empty() && count <= 255) {
      // The framework's enumeration record takes ownership and frees the array with delete[], so
      // it must come from new[].
      auto* values = new ParameterEnumerationValue[count];
      for (int v = 0; v < count; ++v) {
        values[v].value = static_cast<float>(p.minimum + v);
        values[v].label = orvo::plugin::valueText(p, p.minimum + v).c_str();
      }
      parameter.enumValues.count = static_cast<uint8_t>(count);
      parameter.enumValues.restrictedMode = true;
      parameter.enumValues.values = values;
    }
  }

  void initState(uint32_t index, State& state) override {
    if (index == kBankState) {
      state.key = "bank";
      state.label = "Bank";
      state.description = "the patch bank, in the TOML format of orvo build";
      // The default is the bank that the instrument holds when the host asks for the state's
      // description.
      state.defaultValue = instrument_.saveBank().c_str();
      state.hints = kStateIsHostReadable | kStateIsOnlyForDSP;
    } else if (index == kBankFileState) {
      state.key = "bankFile";
      state.label = "Load bank";
      state.description = "a bank file to load (TOML, as orvo build reads)";
      // The value is a path, not the file's contents; setState does the loading when the host sets
      // it.
      state.hints = kStateIsFilenamePath | kStateIsOnlyForDSP;
    } else if (index == kSaveBankFileState) {
      state.key = "saveBankFile";
      state.label = "Save bank";
      state.description = "writes the bank to this file (TOML, for orvo build)";
      state.hints = kStateIsFilenamePath | kStateIsOnlyForDSP;
    }
  }

  float getParameterValue(uint32_t index) const override { return instrument_.parameter(index); }
  void setParameterValue(uint32_t index, float value) override { instrument_.setParameter(index, value); }

  void setState(const char* key, const char* value) override {
    std::string error;
    if (std::strcmp(key, "bank") == 0) {
      // Failures are only logged, because setState has no way to report an error to the host.
      if (!instrument_.loadBank(value, "bank", error)) d_stderr2("orvo: the bank is not loaded: %s", error.c_str());
    } else if (std::strcmp(key, "bankFile") == 0 && value[0] != '\0') {
      // The file states read back as empty strings, so a host that restores them passes an empty
      // path. The test above keeps that from starting a load.
      if (!instrument_.loadBankFile(value, error)) d_stderr2("orvo: %s", error.c_str());
    } else if (std::strcmp(key, "saveBankFile") == 0 && value[0] != '\0') {
      // Setting this state is itself the command to write the file.
      if (!instrument_.saveBankFile(value, error)) d_stderr2("orvo: %s", error.c_str());
    }
  }

  String getState(const char* key) const override {
    if (std::strcmp(key, "bank") == 0) return String(instrument_.saveBank().c_str());
    // The two file states have no lasting value. A saved session carries the bank's text, so it
    // doesn't depend on a file still being at some path.
    return String();
  }

  void activate() override { instrument_.restart(); }

  void sampleRateChanged(double rate) override { reportRate(instrument_.setSampleRate(rate)); }

  void run(const float**, float** outputs, uint32_t frames, const MidiEvent* events, uint32_t count) override {
    // messages_ has a fixed size, so events past the limit are dropped and the earliest in the
    // list are kept. The run call allocates nothing for them here.
    if (count > orvo::plugin::kMaxEventsPerCall) count = orvo::plugin::kMaxEventsPerCall;
    for (uint32_t i = 0; i < count; ++i) {
      const MidiEvent& e = events[i];
      orvo::plugin::MidiMessage& m = messages_[i];
      m.frame = e.frame;
      // A message longer than three bytes, such as SysEx, is passed on with size 0 instead of
      // being cut to a misleading short one.
      m.size = static_cast<uint8_t>(e.size > 3 ? 0 : e.size);
      // Unused bytes are cleared because the array is reused by each call: a two-byte program
      // change C0 05 becomes C0 05 00.
      for (int k = 0; k < 3; ++k) m.data[k] = k < static_cast<int>(m.size) ? e.data[k] : 0;
    }
    instrument_.process(messages_, count, outputs[0], outputs[1], frames);
  }

 private:
  static void reportRate(bool supported) {
    if (!supported) d_stderr2("orvo: this sample rate is not supported; the plugin plays silence");
  }

  orvo::plugin::Instrument instrument_;
  orvo::plugin::MidiMessage messages_[orvo::plugin::kMaxEventsPerCall];

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OrvoPlugin)
};

Plugin* createPlugin() { return new OrvoPlugin(); }

END_NAMESPACE_DISTRHO
