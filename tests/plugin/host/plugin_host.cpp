// A small plugin host for the tests: loads the instrument as LV2 (through
// lilv) or as CLAP (through its C API), gives it a bank as state, plays a
// MIDI file into it at a chosen host block size with every event at its own
// frame inside the block, and compares the samples with a reference WAV
// (`orvo render` of the module that `orvo build` makes from the same file
// and the plugin's saved bank).
//
//   plugin-host --format lv2|clap --plugin PATH --bank-in BANK [--bank-out OUT]
//               [--midi FILE --reference WAV --blocks 1,7,64]
//               [--bench MODULE --repeat N]   time the plugin against the player
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/state.h"
#include "clap/plugin-factory.h"
#include "clap/host.h"
#include "clap/plugin.h"
#include "clap/process.h"
#include "clap/stream.h"
#include "orvo/smf.h"
#include "player/tune_player.h"
#include "support/counted_allocation.h"

// Every allocation made while the plugin processes is counted.
using orvo::test::counting;
using orvo::test::allocations;

namespace {

constexpr double kRate = 44100.0;
// Both hosts announce this as the largest block, Lv2Host sizes its audio buffers with it, and main
// rejects larger --blocks values. The copies in Lv2Host::run rely on that check and do not repeat
// it.
constexpr uint32_t kMaxBlock = 4096;

// In the list from readPerformance the frame counts from the start of the performance; takeBlock
// turns it into an offset inside the block. Only the first `size` bytes of data belong to the
// message.
struct TimedMessage {
  uint64_t frame;
  uint8_t size;
  uint8_t data[3];
};

// The messages of the block [pos, pos + n) from `next` on, at frames inside
// the block; `next` moves past them.
void takeBlock(const std::vector<TimedMessage>& performance, size_t& next, uint64_t pos, uint32_t n,
               std::vector<TimedMessage>& inBlock) {
  inBlock.clear();
  // Needs the list in frame order and blocks asked for one after another. The end is exclusive:
  // with pos 7 and n 7 the frames 7 to 13 are taken, frame 10 becomes offset 3, and a message at
  // frame 14 waits for the next block.
  while (next < performance.size() && performance[next].frame < pos + n) {
    TimedMessage m = performance[next++];
    m.frame -= pos;
    inBlock.push_back(m);
  }
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, the same as an empty file, so callers see the problem only when they use the content.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file's channel messages at the frame nearest their time under its
// tempo map, tracks merged by tick in track order.
bool readPerformance(const std::string& path, std::vector<TimedMessage>& out) {
  const std::string bytes = readText(path);
  orvo::tool::SmfFile smf;
  std::string error;
  if (!orvo::tool::readSmf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), smf, error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  // The pointer refers into smf.tracks, so smf must stay unchanged while the items are in use.
  struct Item {
    uint64_t tick;
    size_t track, index;
    const orvo::tool::SmfEvent* e;
  };
  std::vector<Item> items;
  for (size_t t = 0; t < smf.tracks.size(); ++t)
    for (size_t i = 0; i < smf.tracks[t].size(); ++i) items.push_back({smf.tracks[t][i].tick, t, i, &smf.tracks[t][i]});
  // Events of one track at the same tick compare equal here, so their file order survives only
  // because the sort is stable and the items were added in that order. A plain sort could swap a
  // note off with the note on that follows it.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    return a.track < b.track;
  });
  double seconds = 0.0;
  uint64_t lastTick = 0;
  // Microseconds per quarter note, the value the MIDI file standard sets until the first tempo
  // event: 120 beats a minute.
  uint32_t tempo = 500000;
  for (const Item& it : items) {
    // The ticks since the previous event pass at the tempo in force before this one, so a tempo
    // event acts from its own tick on. With division 480 and tempo 500000, 480 ticks add 0.5 s,
    // which is frame 22050. The sum stays in double and is rounded only when a frame is taken from
    // it, so rounding errors do not pile up.
    seconds += static_cast<double>(it.tick - lastTick) * tempo / (1.0e6 * smf.division);
    lastTick = it.tick;
    if (it.e->kind == orvo::tool::SmfEvent::Kind::Tempo) tempo = it.e->tempo;
    // This skip has to come after the time and tempo updates, because events that send nothing to
    // the plugin still move the clock.
    if (it.e->kind != orvo::tool::SmfEvent::Kind::Channel) continue;
    TimedMessage m{static_cast<uint64_t>(std::llround(seconds * kRate)), 3, {it.e->status, it.e->data1, it.e->data2}};
    // Program change and channel pressure carry one data byte instead of two. Masking off the
    // channel makes 0xC5 match 0xC0.
    if ((m.data[0] & 0xF0) == 0xC0 || (m.data[0] & 0xF0) == 0xD0) m.size = 2;
    out.push_back(m);
  }
  return true;
}

// One live plugin instance, ready to process once its constructor has succeeded. Callers check
// ok() on the concrete class first, then call setBank, then run for consecutive blocks. Both
// versions of run avoid allocating, because runTest counts allocations during that call.
class Host {
 public:
  virtual ~Host() = default;
  virtual bool setBank(const std::string& text) = 0;
  virtual std::string bank() = 0;
  // Renders `frames` (at most kMaxBlock) with the given messages, frames
  // relative to the block.
  virtual void run(const std::vector<TimedMessage>& messages, float* left, float* right, uint32_t frames) = 0;
};

// --- LV2 through lilv ---------------------------------------------------

class UridMap {
 public:
  // Ids are handed out from 1 upwards, since LV2 reserves 0 for "no id". Keys are compared by
  // text, so equal URIs at different addresses share an id. The lookup builds a std::string and
  // may allocate, which is why Lv2Host maps the ids that run needs in its constructor.
  LV2_URID map(const char* uri) {
    auto it = ids_.find(uri);
    if (it != ids_.end()) return it->second;
    const LV2_URID id = static_cast<LV2_URID>(ids_.size() + 1);
    ids_[uri] = id;
    return id;
  }
  // The C callback has no object of its own, so the handle set in mapFeature_ carries the UridMap.
  static LV2_URID call(LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }

 private:
  std::map<std::string, LV2_URID> ids_;
};

// Runs the plugin on buffers that are members of this object. Ports, features and options hold
// addresses inside it, so it must not be moved or copied after construction. The lilv world
// belongs to Session and has to outlive it.
class Lv2Host : public Host {
 public:
  Lv2Host(LilvWorld* world, const LilvPlugin* plugin) : plugin_(plugin) {
    mapFeature_ = {&urids_, UridMap::call};
    scheduleFeature_ = {this, [](LV2_Worker_Schedule_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }};
    const LV2_URID atomInt = urids_.map(LV2_ATOM__Int);
    midiEvent_ = urids_.map(LV2_MIDI__MidiEvent);
    sequence_ = urids_.map(LV2_ATOM__Sequence);
    options_[0] = {LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atomInt,
                   &maxBlock_};
    options_[1] = {LV2_OPTIONS_INSTANCE, 0, urids_.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), atomInt,
                   &minBlock_};
    // The all-zero entry ends the option list.
    options_[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    features_[0] = {LV2_URID__map, &mapFeature_};
    features_[1] = {LV2_WORKER__schedule, &scheduleFeature_};
    features_[2] = {LV2_OPTIONS__options, options_};
    // This feature carries no data; its presence promises that block lengths stay within the
    // limits given in the options, 1 to kMaxBlock.
    features_[3] = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* list[] = {&features_[0], &features_[1], &features_[2], &features_[3], nullptr};
    // A null instance ends the constructor early and makes ok() false; the destructor copes with
    // that.
    instance_ = lilv_plugin_instantiate(plugin, kRate, list);
    if (!instance_) return;

    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    // Sized once, before the loop, because the control ports keep pointers to its elements.
    // Resizing it later would leave them dangling.
    controls_.assign(ports, 0.0f);
    std::vector<float> defaults(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    int audioOut = 0;
    for (uint32_t i = 0; i < ports; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
      if (lilv_port_is_a(plugin, port, audio)) {
        // Audio ports are told apart only by their order: the first gets the left buffer, later
        // ones the right. This fits a plugin whose only audio ports are the left and right
        // outputs, in that order.
        lilv_instance_connect_port(instance_, i, audioOut++ == 0 ? leftBuffer_ : rightBuffer_);
      } else if (lilv_port_is_a(plugin, port, control)) {
        // lilv reports NaN for a port that declares no default, so such a control starts at 0
        // instead.
        controls_[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
        lilv_instance_connect_port(instance_, i, &controls_[i]);
      } else if (lilv_port_is_a(plugin, port, atom)) {
        if (lilv_port_is_a(plugin, port, input)) {
          lilv_instance_connect_port(instance_, i, inputAtoms_);
        } else {
          lilv_instance_connect_port(instance_, i, outputAtoms_);
        }
      }
    }
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(atom);
    lilv_node_free(input);
    // Null when the plugin has no state interface, and then ok() is false. setBank and bank use
    // the pointer without another check.
    state_ = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    lilv_instance_activate(instance_);
  }
  ~Lv2Host() override {
    if (instance_) {
      lilv_instance_deactivate(instance_);
      lilv_instance_free(instance_);
    }
  }
  bool ok() const { return instance_ && state_; }

  bool setBank(const std::string& text) override {
    // Kept in a member because retrieve hands the plugin a pointer to this text, not a copy, and
    // it must stay valid until restore returns.
    restoreText_ = text;
    return state_->restore(lilv_instance_get_handle(instance_), retrieve, this, 0, nullptr) == LV2_STATE_SUCCESS;
  }
  std::string bank() override {
    // Emptied first so that a save which stores no bank gives an empty string and not the text of
    // an earlier call.
    saved_.clear();
    state_->save(lilv_instance_get_handle(instance_), store, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    return saved_;
  }

  // Writes the messages as an atom sequence into the fixed input buffer, runs the plugin, then
  // copies its connected buffers to the caller. The ports were connected once in the constructor,
  // so no connection work is needed per block.
  void run(const std::vector<TimedMessage>& messages, float* left, float* right, uint32_t frames) override {
    const LV2_URID midiEvent = midiEvent_;
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(inputAtoms_);
    seq->atom.type = sequence_;
    // An atom's size leaves out its own header, so an empty sequence already counts the 8 bytes of
    // unit and pad.
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    // Unit 0 means that the event times are audio frames.
    seq->body.unit = 0;
    seq->body.pad = 0;
    for (const TimedMessage& m : messages) {
      // The current size is also the offset from the body to the next free place. The first event
      // lands at offset 8; with a 3-byte message it takes 16 + 3 = 19 bytes, padded to 24, so the
      // second lands at 32.
      auto* ev = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(&seq->body) + seq->atom.size);
      ev->time.frames = static_cast<int64_t>(m.frame);
      ev->body.type = midiEvent;
      // The event states its true length; only the running size of the sequence includes the
      // padding that keeps the next event on an 8-byte boundary.
      ev->body.size = m.size;
      std::memcpy(ev + 1, m.data, m.size);
      seq->atom.size += static_cast<uint32_t>(lv2_atom_pad_size(sizeof(LV2_Atom_Event) + m.size));
    }
    auto* out = reinterpret_cast<LV2_Atom_Sequence*>(outputAtoms_);
    out->atom.type = 0;
    // Before a run the size field of an output port tells the plugin how much room it has, here
    // 65536 - 8 = 65528 bytes. It is set again for each block because the plugin may overwrite the
    // header with its own sequence.
    out->atom.size = sizeof(outputAtoms_) - sizeof(LV2_Atom);
    lilv_instance_run(instance_, frames);
    std::memcpy(left, leftBuffer_, frames * sizeof(float));
    std::memcpy(right, rightBuffer_, frames * sizeof(float));
  }

 private:
  // The plugin calls this during save, once for each value it stores. Only the bank is kept; other
  // keys are accepted and ignored. strnlen drops the ending zero byte and stays within size if
  // there is none.
  static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t,
                                uint32_t) {
    auto* self = static_cast<Lv2Host*>(h);
    if (key == self->urids_.map("urn:orvo:synth#bank"))
      self->saved_.assign(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
    return LV2_STATE_SUCCESS;
  }
  // The plugin calls this during restore to ask for a value by key. Null means that the state
  // holds no such value. The reported size includes the ending zero byte, so the text "abc" counts
  // as 4.
  static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
    auto* self = static_cast<Lv2Host*>(h);
    if (key != self->urids_.map("urn:orvo:synth#bank")) return nullptr;
    *size = self->restoreText_.size() + 1;
    *type = self->urids_.map(LV2_ATOM__String);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return self->restoreText_.c_str();
  }

  const LilvPlugin* plugin_;
  LilvInstance* instance_ = nullptr;
  const LV2_State_Interface* state_ = nullptr;
  UridMap urids_;
  LV2_URID midiEvent_ = 0;
  LV2_URID sequence_ = 0;
  LV2_URID_Map mapFeature_;
  LV2_Worker_Schedule scheduleFeature_;
  int32_t maxBlock_ = kMaxBlock;
  int32_t minBlock_ = 1;
  LV2_Options_Option options_[3];
  LV2_Feature features_[4];
  std::vector<float> controls_;
  float leftBuffer_[kMaxBlock];
  float rightBuffer_[kMaxBlock];
  // Atoms must start on 8-byte boundaries, and run casts these bytes directly to sequence
  // structures.
  alignas(8) uint8_t inputAtoms_[1 << 16];
  alignas(8) uint8_t outputAtoms_[1 << 16];
  std::string restoreText_;
  std::string saved_;
};

// --- CLAP ------------------------------------------------------------------

// The framework keeps its state in a CLAP stream as key, value pairs, each
// text ended by a zero byte, between markers.
constexpr char kStateBegin[] = "__dpf_state_begin__";
constexpr char kStateEnd[] = "__dpf_state_end__";

// Loads the library and takes its first plugin through the CLAP life cycle: init, activate, start
// processing. Any failure leaves ok() false. host_ holds a pointer to this object and the plugin
// holds one to host_, so the object must stay where it was built.
class ClapHost : public Host {
 public:
  explicit ClapHost(const std::string& path) {
    events_.reserve(1 << 14);  // the host itself allocates nothing while the plugin runs
    // RTLD_NOW resolves all symbols here, so an undefined one fails the load and not a later call.
    // RTLD_LOCAL keeps the plugin's symbols from being used to resolve those of other libraries.
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) return;
    entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(library_, "clap_entry"));
    if (!entry_ || !entry_->init(path.c_str())) return;
    auto* factory = static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory || factory->get_plugin_count(factory) < 1) return;
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, 0);
    host_.clap_version = CLAP_VERSION;
    host_.host_data = this;
    host_.name = "orvo test host";
    host_.vendor = "orvo";
    host_.url = "";
    host_.version = "0";
    // The host offers no extensions, and the request callbacks below do nothing.
    host_.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
    host_.request_restart = [](const clap_host_t*) {};
    host_.request_process = [](const clap_host_t*) {};
    host_.request_callback = [](const clap_host_t*) {};
    plugin_ = factory->create_plugin(factory, &host_, d->id);
    if (!plugin_ || !plugin_->init(plugin_)) {
      plugin_ = nullptr;
      return;
    }
    state_ = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
    // The limits promise blocks of 1 to kMaxBlock frames. Processing must have started before run
    // calls process.
    if (!plugin_->activate(plugin_, kRate, 1, kMaxBlock) || !plugin_->start_processing(plugin_)) plugin_ = nullptr;
  }
  ~ClapHost() override {
    // Undoes the constructor in reverse order. The plugin goes before the entry is closed and the
    // library unloaded, because its code lives in that library.
    if (plugin_) {
      plugin_->stop_processing(plugin_);
      plugin_->deactivate(plugin_);
      plugin_->destroy(plugin_);
    }
    if (entry_) entry_->deinit();
    if (library_) dlclose(library_);
  }
  bool ok() const { return plugin_ && state_; }

  // Builds by hand the stream the framework would have saved, with the bank as its only pair.
  // append stops at the end of each C string, so the zero bytes have to be added one by one. The
  // text itself must hold no zero byte, as that would end the value early.
  bool setBank(const std::string& text) override {
    std::string s;
    s.append(kStateBegin).push_back('\0');
    s.append("bank").push_back('\0');
    s.append(text).push_back('\0');
    s.append(kStateEnd).push_back('\0');
    s.push_back('\xfe');
    return loadStream(s);
  }
  bool loadStream(const std::string& bytes) {
    Reader reader{bytes, 0};
    clap_istream_t in{&reader, [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
                        auto* r = static_cast<Reader*>(s->ctx);
                        // Gives at most what is left: with 10 bytes remaining and 64 asked for, it
                        // returns 10, and the next call returns 0, which a CLAP stream reads as
                        // its end.
                        const uint64_t n = std::min<uint64_t>(size, r->bytes.size() - r->at);
                        std::memcpy(buffer, r->bytes.data() + r->at, n);
                        r->at += n;
                        return static_cast<int64_t>(n);
                      }};
    return state_->load(plugin_, &in);
  }
  std::string saveStream() {
    std::string bytes;
    // Takes each chunk whole and reports its full size, so the plugin has no short writes to deal
    // with.
    clap_ostream_t out{&bytes, [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
                         static_cast<std::string*>(s->ctx)->append(static_cast<const char*>(buffer), size);
                         return static_cast<int64_t>(size);
                       }};
    state_->save(plugin_, &out);
    return bytes;
  }
  std::string bank() override {
    const std::string s = saveStream();
    // The ending zero is part of the search key, so a longer key that merely starts with "bank"
    // does not match. In the layout setBank writes, the begin marker and its zero fill 20 bytes,
    // the key is found at 20, and the text starts at 25 and runs to the next zero.
    const std::string key = std::string("bank") + '\0';
    const size_t at = s.find(key);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size();
    return s.substr(start, s.find('\0', start) - start);
  }

  void run(const std::vector<TimedMessage>& messages, float* left, float* right, uint32_t frames) override {
    // Clearing keeps the capacity reserved in the constructor, so adding the events does not
    // allocate while they fit in it.
    events_.clear();
    for (const TimedMessage& m : messages) {
      // Zeroed first, so the third byte of a 2-byte message is 0 and not left over from something
      // else.
      clap_event_midi_t e{};
      e.header = {sizeof(clap_event_midi_t), static_cast<uint32_t>(m.frame), CLAP_CORE_EVENT_SPACE_ID,
                  CLAP_EVENT_MIDI, 0};
      e.port_index = 0;
      std::memcpy(e.data, m.data, m.size);
      events_.push_back(e);
    }
    // The list callbacks are plain C function pointers and reach events_ through ctx. The header
    // pointers they return stay good because events_ does not change until the next run.
    clap_input_events_t in{this, [](const clap_input_events_t* l) -> uint32_t {
                             return static_cast<uint32_t>(static_cast<ClapHost*>(l->ctx)->events_.size());
                           },
                           [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
                             return &static_cast<ClapHost*>(l->ctx)->events_[i].header;
                           }};
    // Events the plugin sends out are accepted and dropped.
    clap_output_events_t out{this, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
    // The plugin writes straight into the caller's buffers, with no copy as in Lv2Host.
    float* channels[2] = {left, right};
    clap_audio_buffer_t output{};
    output.data32 = channels;
    output.channel_count = 2;
    // Zeroing the structure also states that there are no audio inputs and no transport.
    clap_process_t p{};
    // In CLAP, -1 says that the host has no steady sample clock to offer.
    p.steady_time = -1;
    p.frames_count = frames;
    p.audio_outputs = &output;
    p.audio_outputs_count = 1;
    p.in_events = &in;
    p.out_events = &out;
    plugin_->process(plugin_, &p);
  }

 private:
  // Refers to the caller's string and does not copy it, so it is good only for the length of one
  // load call.
  struct Reader {
    const std::string& bytes;
    size_t at;
  };
  void* library_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  clap_host_t host_{};
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_state_t* state_ = nullptr;
  std::vector<clap_event_midi_t> events_;
};

// --- the comparison ---------------------------------------------------------

struct Options {
  // An empty string means that the option was not given; runTest uses this to decide how far to
  // go.
  std::string format, plugin, bankIn, bankOut, midi, reference, benchModule;
  std::vector<uint32_t> blocks;
  // main raises values below 1 to 1, so runBench has at least one timing to take a minimum from.
  int repeat = 5;
};

bool readReference(const std::string& path, std::vector<float>& samples) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f || info.channels != 2) {
    std::fprintf(stderr, "%s: cannot read a stereo WAV\n", path.c_str());
    if (f) sf_close(f);
    return false;
  }
  // Samples are interleaved: frame f has its left sample at 2f and its right at 2f + 1.
  // sf_readf_float counts frames, not samples, hence the factor of 2 only in the size.
  samples.resize(static_cast<size_t>(info.frames) * 2);
  sf_readf_float(f, samples.data(), info.frames);
  sf_close(f);
  return true;
}

// Makes any number of independent instances of the plugin under test. It must outlive the LV2
// hosts it returns, since they use its lilv world, and the Options it refers to must outlive it.
class Session {
 public:
  explicit Session(const Options& o) : o_(o) {}
  ~Session() {
    if (world_) lilv_world_free(world_);
  }
  std::unique_ptr<Host> open() {
    if (o_.format == "clap") {
      auto h = std::make_unique<ClapHost>(o_.plugin);
      if (!h->ok()) return nullptr;
      return h;
    }
    // The world is built on the first LV2 open and shared by later ones. If the bundle lacks the
    // plugin, plugin_ stays null and later calls fail without loading again.
    if (!world_) {
      world_ = lilv_world_new();
      std::string uri = "file://" + o_.plugin;
      if (uri.back() != '/') uri += '/';
      LilvNode* bundle = lilv_new_uri(world_, uri.c_str());
      lilv_world_load_specifications(world_);
      lilv_world_load_bundle(world_, bundle);
      lilv_node_free(bundle);
      LilvNode* id = lilv_new_uri(world_, "urn:orvo:synth");
      plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), id);
      lilv_node_free(id);
    }
    if (!plugin_) return nullptr;
    auto h = std::make_unique<Lv2Host>(world_, plugin_);
    if (!h->ok()) return nullptr;
    return h;
  }

 private:
  const Options& o_;
  LilvWorld* world_ = nullptr;
  const LilvPlugin* plugin_ = nullptr;
};

double millisecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Seconds the plugin takes for the performance at a block size, run calls
// only; and the tune player's render of the module in orvo render's chunks.
double timePlugin(Session& session, const std::string& bank, const std::vector<TimedMessage>& performance,
                  uint64_t total, uint32_t block) {
  // A fresh instance for each timing, so no sounding notes or other state carry over from the run
  // before.
  std::unique_ptr<Host> h = session.open();
  if (!h || !h->setBank(bank)) return -1.0;
  std::vector<float> left(block), right(block);
  std::vector<TimedMessage> inBlock;
  size_t next = 0;
  double seconds = 0.0;
  for (uint64_t pos = 0; pos < total; pos += block) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, total - pos));
    // Sorting out the messages stays outside the clock, so small blocks are not charged for the
    // host's own work.
    takeBlock(performance, next, pos, n, inBlock);
    const auto t0 = std::chrono::steady_clock::now();
    h->run(inBlock, left.data(), right.data(), n);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  return seconds;
}

double timePlayer(const std::string& moduleBytes, uint64_t total) {
  auto player = std::make_unique<orvo::TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  if (!orvo::open(*player, reinterpret_cast<const uint8_t*>(moduleBytes.data()), static_cast<int32_t>(kRate)))
    return -1.0;
  orvo::play(*player, 0);
  std::vector<float> out(2 * 1024);
  // The clock starts after the module is opened and playback is set up, so only rendering is
  // measured.
  const auto t0 = std::chrono::steady_clock::now();
  for (uint64_t pos = 0; pos < total; pos += 1024) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(1024, total - pos));
    orvo::render(*player, out.data(), n, false);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int runBench(const Options& o, Session& session, const std::string& bank) {
  std::vector<TimedMessage> performance;
  std::vector<float> reference;
  if (!readPerformance(o.midi, performance) || !readReference(o.reference, reference)) return 1;
  // The reference sets the length for player and plugin alike, so both times cover the same number
  // of frames.
  const uint64_t total = reference.size() / 2;
  const std::string module = readText(o.benchModule);
  std::vector<double> player;
  std::vector<std::vector<double>> plugin(o.blocks.size());
  // Each round times the player and then every block size, so a slow change in the machine's speed
  // affects both sides and not just one.
  for (int r = 0; r < o.repeat; ++r) {
    player.push_back(timePlayer(module, total));
    for (size_t b = 0; b < o.blocks.size(); ++b) plugin[b].push_back(timePlugin(session, bank, performance, total, o.blocks[b]));
  }
  // Takes its list by value, so sorting leaves the caller's order alone. The list must not be
  // empty. For an even count it gives the upper of the two middle values: index 2 of 4.
  auto minMedian = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::pair<double, double>(v.front(), v[v.size() / 2]);
  };
  const auto [pMin, pMed] = minMedian(player);
  // Turns seconds for the whole piece into nanoseconds per frame: 0.01 s over 1000000 frames is 10
  // ns.
  const double ns = 1.0e9 / static_cast<double>(total);
  std::printf("orvo render's player: %.1f ns per frame (min), %.1f (median), %d runs of %llu frames\n", pMin * ns,
              pMed * ns, o.repeat, static_cast<unsigned long long>(total));
  for (size_t b = 0; b < o.blocks.size(); ++b) {
    const auto [mn, md] = minMedian(plugin[b]);
    // The percentages compare the plugin with the player, minimum with minimum and median with
    // median. 1.2 s against 1.0 s prints +20.0, and a negative value means that the plugin was
    // faster.
    std::printf("%s plugin, block %u: %.1f ns per frame (min), %.1f (median); %+.1f %% (min), %+.1f %% (median)\n",
                o.format.c_str(), o.blocks[b], mn * ns, md * ns, 100.0 * (mn / pMin - 1.0), 100.0 * (md / pMed - 1.0));
  }
  return 0;
}

// Checks the state round trip first, then either benchmarks or compares samples for each block
// size. Returns 0 when all requested checks pass and 1 otherwise.
int runTest(const Options& o) {
  Session session(o);
  std::unique_ptr<Host> host = session.open();
  if (!host) {
    std::fprintf(stderr, "%s: the %s plugin does not load\n", o.plugin.c_str(), o.format.c_str());
    return 1;
  }
  const std::string bankIn = readText(o.bankIn);
  if (!host->setBank(bankIn)) {
    std::fprintf(stderr, "%s: the plugin refuses the bank\n", o.bankIn.c_str());
    return 1;
  }
  // Save, restore into a fresh instance, save again: the same bytes.
  auto t0 = std::chrono::steady_clock::now();
  // From here on the saved text stands in for the input file, because the reference is rendered
  // from the plugin's own saved bank.
  const std::string saved = host->bank();
  const double saveMs = millisecondsSince(t0);
  {
    std::unique_ptr<Host> again = session.open();
    t0 = std::chrono::steady_clock::now();
    const bool restored = again && again->setBank(saved);
    const double restoreMs = millisecondsSince(t0);
    if (!restored || again->bank() != saved) {
      std::fprintf(stderr, "%s: the saved bank does not come back byte for byte\n", o.format.c_str());
      return 1;
    }
    std::printf("%s: state of %zu bytes saved in %.3f ms, restored in %.3f ms\n", o.format.c_str(), saved.size(),
                saveMs, restoreMs);
  }
  // Written only after the round trip has matched, so a bank that does not survive it is not
  // passed on to the reference render.
  if (!o.bankOut.empty()) {
    std::ofstream out(o.bankOut, std::ios::binary);
    out << saved;
  }
  if (o.midi.empty()) return 0;
  if (!o.benchModule.empty()) return runBench(o, session, saved);

  std::vector<TimedMessage> performance;
  std::vector<float> reference;
  if (!readPerformance(o.midi, performance) || !readReference(o.reference, reference)) return 1;
  const uint64_t total = reference.size() / 2;
  int failures = 0;
  for (uint32_t block : o.blocks) {
    // Each block size starts from a new instance with the same bank, so every pass begins in the
    // same state and can be held against the same reference.
    std::unique_ptr<Host> h = session.open();
    if (!h || !h->setBank(saved)) return 1;
    std::vector<float> left(block), right(block);
    // Reset after loading and setBank, which are free to allocate; only processing must not.
    allocations = 0;
    size_t next = 0;
    uint64_t mismatches = 0, firstMismatch = 0;
    std::vector<TimedMessage> inBlock;
    for (uint64_t pos = 0; pos < total; pos += block) {
      // The last block may be short: 100 frames in blocks of 64 run as 64 and then 36.
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, total - pos));
      takeBlock(performance, next, pos, n, inBlock);
      // Only the plugin's run is counted. takeBlock grows its vector outside this window, and the
      // comparison below lies outside it too.
      counting = true;
      h->run(inBlock, left.data(), right.data(), n);
      counting = false;
      for (uint32_t i = 0; i < n; ++i) {
        const float* r = &reference[2 * (pos + i)];
        // Compares bits and not values: == would treat 0.0 and -0.0 as equal, and a NaN as
        // different from itself.
        if (std::memcmp(&left[i], &r[0], 4) != 0 || std::memcmp(&right[i], &r[1], 4) != 0) {
          // The old count is tested, so only the first mismatch records its frame, counted from
          // the start of the piece.
          if (mismatches++ == 0) firstMismatch = pos + i;
        }
      }
    }
    // Allocations and differing samples are separate failures. Neither stops the loop, so one call
    // reports on all the block sizes it reaches.
    if (allocations.load() != 0) {
      std::printf("%s block %u: %ld allocations while processing\n", o.format.c_str(), block, allocations.load());
      ++failures;
    }
    if (mismatches) {
      std::printf("%s block %u: %llu of %llu frames differ, the first at frame %llu\n", o.format.c_str(), block,
                  static_cast<unsigned long long>(mismatches), static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(firstMismatch));
      ++failures;
    } else {
      std::printf("%s block %u: %llu frames, every sample the same bits as the render, %ld allocations\n",
                  o.format.c_str(), block, static_cast<unsigned long long>(total), allocations.load());
    }
  }
  return failures ? 1 : 0;
}

}  // namespace

// Reads options as name and value pairs. Exit status 2 means a wrong command line; runTest
// supplies 0 or 1.
int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--format") o.format = v;
    else if (k == "--plugin") o.plugin = v;
    else if (k == "--bank-in") o.bankIn = v;
    else if (k == "--bank-out") o.bankOut = v;
    else if (k == "--midi") o.midi = v;
    else if (k == "--reference") o.reference = v;
    else if (k == "--bench") o.benchModule = v;
    else if (k == "--repeat") o.repeat = std::max(1, std::atoi(v.c_str()));
    else if (k == "--blocks") {
      // Splits the list at commas, so "1,7,64" gives three passes in that order. A second --blocks
      // adds to the list, while other options replace their earlier value.
      std::stringstream s(v);
      std::string item;
      while (std::getline(s, item, ',')) o.blocks.push_back(static_cast<uint32_t>(std::stoul(item)));
    } else {
      std::fprintf(stderr, "plugin-host: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if ((o.format != "lv2" && o.format != "clap") || o.plugin.empty() || o.bankIn.empty()) {
    std::fprintf(stderr, "usage: plugin-host --format lv2|clap --plugin PATH --bank-in BANK [--bank-out OUT]"
                         " [--midi FILE --reference WAV --blocks 1,7,64]\n");
    return 2;
  }
  // A block of 0 would keep the loops over the performance from ever advancing, and one above
  // kMaxBlock would exceed the buffers and limits the hosts were set up with.
  for (uint32_t b : o.blocks)
    if (b == 0 || b > kMaxBlock) {
      std::fprintf(stderr, "plugin-host: block sizes are 1 to %u frames\n", kMaxBlock);
      return 2;
    }
  return runTest(o);
}
