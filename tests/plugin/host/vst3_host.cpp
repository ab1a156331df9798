// A small VST3 host for the tests, on the VST3 C interfaces that DPF ships:
// loads the bundle's binary, creates the instrument, plays a few notes at
// frames inside 512-frame blocks and checks that it is (all but) silent
// before them and sounds after. Debian has no VST3 host that runs without a display.
//
//   vst3-host BUNDLE.vst3
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/events.h"
#include "travesty/factory.h"
#include "travesty/host.h"

namespace {

// Frames in every process call. It is also the maximum announced in setup_processing and the
// length of both output buffers, so a note offset must lie from 0 to 511.
constexpr int32_t kBlock = 512;

// A v3_tuid parameter decays to a pointer, so the length is taken from the type; sizeof a would
// compare only the size of a pointer.
bool sameId(const v3_tuid a, const v3_tuid b) { return std::memcmp(a, b, sizeof(v3_tuid)) == 0; }

// The host application object the plugin may ask for its name.
struct HostApplication {
  // Must stay the first field: an interface pointer here is the address of a place that holds a
  // table pointer, and main passes the address of this struct as one. It points into the same
  // object, so a copy would still use the original's table.
  v3_host_application_cpp* vtable;
  v3_host_application_cpp table;
  HostApplication() : vtable(&table) {
    table.query_interface = [](void* self, const v3_tuid iid, void** obj) -> v3_result {
      // One table serves both ids, because it starts with the base interface's functions; the
      // answer is therefore the same pointer for either.
      if (sameId(iid, v3_funknown_iid) || sameId(iid, v3_host_application_iid)) {
        *obj = self;
        return V3_OK;
      }
      *obj = nullptr;
      return V3_NO_INTERFACE;
    };
    // The count is constant because the object lives on main's stack: nothing the plugin does with
    // its references may free it.
    table.ref = [](void*) -> uint32_t { return 1; };
    table.unref = [](void*) -> uint32_t { return 1; };
    table.app.get_name = [](void*, v3_str_128 name) -> v3_result {
      const char* n = "orvo test host";
      // The text has 14 characters, so i < 15 copies its terminating zero as well. Each char is
      // widened to a 16-bit unit and the other 113 units are cleared.
      for (int i = 0; i < 128; ++i) name[i] = i < 15 ? static_cast<int16_t>(n[i]) : 0;
      return V3_OK;
    };
    table.app.create_instance = [](void*, v3_tuid, v3_tuid, void** obj) -> v3_result {
      *obj = nullptr;
      return V3_NOT_IMPLEMENTED;
    };
  }
};

// One block's note events.
struct EventList {
  // First for the same reason as in HostApplication. The callbacks cast self straight back to
  // EventList to reach the vector, which works because the table pointer sits at the object's own
  // address.
  v3_event_list_cpp* vtable;
  v3_event_list_cpp table;
  std::vector<v3_event> events;
  EventList() : vtable(&table) {
    table.query_interface = [](void* self, const v3_tuid iid, void** obj) -> v3_result {
      if (sameId(iid, v3_funknown_iid) || sameId(iid, v3_event_list_iid)) {
        *obj = self;
        return V3_OK;
      }
      *obj = nullptr;
      return V3_NO_INTERFACE;
    };
    table.ref = [](void*) -> uint32_t { return 1; };
    table.unref = [](void*) -> uint32_t { return 1; };
    table.list.get_event_count = [](void* self) -> uint32_t {
      return static_cast<uint32_t>(static_cast<EventList*>(self)->events.size());
    };
    table.list.get_event = [](void* self, int32_t i, v3_event* e) -> v3_result {
      *e = static_cast<EventList*>(self)->events[static_cast<size_t>(i)];
      return V3_OK;
    };
    table.list.add_event = [](void*, v3_event*) -> v3_result { return V3_NOT_IMPLEMENTED; };
  }
  // Queues one note at a frame offset counted from the start of the block. Channels count from 0,
  // the velocity is MIDI 100 scaled to 0..1 (about 0.787), and the note id -1 means none, so a
  // note off is matched by channel and pitch. Events are kept in the order of the calls, so add
  // them by rising offset.
  void note(int32_t offset, int16_t channel, int16_t pitch, bool on) {
    v3_event e{};
    e.sample_offset = offset;
    e.type = on ? V3_EVENT_NOTE_ON : V3_EVENT_NOTE_OFF;
    if (on) {
      e.note_on = {channel, pitch, 0.0f, 100.0f / 127.0f, 0, -1};
    } else {
      e.note_off = {channel, pitch, 0.0f, -1, 0.0f};
    }
    events.push_back(e);
  }
};

// Parameter changes the plugin reports back: taken and dropped.
struct ParamChanges {
  // The list counts as empty, and add_param_data returns no queue, so the plugin has nowhere to
  // write a value and nothing is kept between blocks.
  v3_param_changes_cpp* vtable;
  v3_param_changes_cpp table;
  ParamChanges() : vtable(&table) {
    table.query_interface = [](void* self, const v3_tuid iid, void** obj) -> v3_result {
      if (sameId(iid, v3_funknown_iid) || sameId(iid, v3_param_changes_iid)) {
        *obj = self;
        return V3_OK;
      }
      *obj = nullptr;
      return V3_NO_INTERFACE;
    };
    table.ref = [](void*) -> uint32_t { return 1; };
    table.unref = [](void*) -> uint32_t { return 1; };
    table.changes.get_param_count = [](void*) -> int32_t { return 0; };
    table.changes.get_param_data = [](void*, int32_t) -> v3_param_value_queue** { return nullptr; };
    table.changes.add_param_data = [](void*, v3_param_id*, int32_t*) -> v3_param_value_queue** { return nullptr; };
  }
};

// Returns the exit status 1, so that main can report and leave in one statement; wrong usage exits
// with 2 instead.
int fail(const char* what) {
  std::printf("FAIL: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vst3-host BUNDLE.vst3\n");
    return 2;
  }
  const std::string binary = std::string(argv[1]) + "/Contents/x86_64-linux/orvo-synth.so";
  // RTLD_NOW resolves every function symbol here, so a missing one shows up as a dlerror text and
  // not as a crash in the middle of a block.
  void* lib = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return fail(dlerror());
  using Entry = bool (*)(void*);
  using Exit = bool (*)();
  using Factory = v3_plugin_factory** (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(lib, "ModuleEntry"));
  auto exitModule = reinterpret_cast<Exit>(dlsym(lib, "ModuleExit"));
  auto getFactory = reinterpret_cast<Factory>(dlsym(lib, "GetPluginFactory"));
  // ModuleExit may be missing, the other two may not. The entry point gets the dlopen handle and
  // is called only once both pointers are known, before the factory is asked for.
  if (!entry || !getFactory || !entry(lib)) return fail("the binary has no VST3 entry points");
  v3_plugin_factory** factory = getFactory();
  if (!factory) return fail("no factory");
  auto* f = v3_cpp_obj(factory);

  v3_tuid classId{};
  bool found = false;
  // Stops at the first class of the audio category; classes of other categories in the factory are
  // passed over.
  for (int32_t i = 0, n = f->num_classes(factory); i < n && !found; ++i) {
    v3_class_info info{};
    f->get_class_info(factory, i, &info);
    if (std::strcmp(info.category, "Audio Module Class") == 0) {
      std::memcpy(classId, info.class_id, sizeof classId);
      found = true;
      std::printf("VST3 class \"%s\"\n", info.name);
    }
  }
  if (!found) return fail("no audio module class");

  v3_component** component = nullptr;
  if (f->create_instance(factory, classId, v3_component_iid, reinterpret_cast<void**>(&component)) != V3_OK ||
      !component)
    return fail("the component is not created");
  HostApplication host;
  // initialize and terminate belong to the base part of the component's table, which v3_cpp_obj
  // does not give, hence the cast to the full table type.
  auto* base = &static_cast<v3_component_cpp*>(static_cast<void*>(*component))->base;
  if (base->initialize(component, reinterpret_cast<v3_funknown**>(&host)) != V3_OK)
    return fail("the component does not initialise");
  // The processor comes from the component by query and holds a reference of its own, so both are
  // released at the end.
  v3_audio_processor** processor = nullptr;
  v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor);
  if (!processor) return fail("no audio processor");
  auto* comp = v3_cpp_obj(component);
  auto* proc = v3_cpp_obj(processor);

  // VST3 wants the setup while the component is inactive. The order is setup, buses, set_active,
  // set_processing, and the end of main undoes the last two in reverse.
  v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, kBlock, 44100.0};
  if (proc->setup_processing(processor, &setup) != V3_OK) return fail("setup_processing refused");
  comp->activate_bus(component, V3_AUDIO, V3_OUTPUT, 0, true);
  comp->activate_bus(component, V3_EVENT, V3_INPUT, 0, true);
  if (comp->set_active(component, true) != V3_OK) return fail("set_active refused");
  proc->set_processing(processor, true);

  std::vector<float> left(kBlock), right(kBlock);
  // The plugin writes through these pointers in every block, so the vectors must not be resized
  // from here on.
  float* channels[2] = {left.data(), right.data()};
  v3_audio_bus_buffers out{};
  out.num_channels = 2;
  out.channel_buffers_32 = channels;
  EventList list;
  v3_event_list** events = reinterpret_cast<v3_event_list**>(&list);
  ParamChanges changes;
  v3_param_changes** outputParams = reinterpret_cast<v3_param_changes**>(&changes);
  double before = 0.0, after = 0.0;
  // 200 blocks are 102,400 frames, about 2.3 seconds. The first note falls on frame 20 * 512 + 37
  // = 10,277.
  for (int block = 0; block < 200; ++block) {
    // Without this the notes of block 20 would be sent again in each later block.
    list.events.clear();
    if (block == 20) {
      list.note(37, 0, 60, true);  // C and E on MIDI channels 1 and 2, inside the block
      list.note(300, 1, 64, true);
    }
    if (block == 120) {
      list.note(5, 0, 60, false);
      list.note(5, 1, 64, false);
    }
    // Zeroed, so whatever is not set below tells the plugin there is none: no input buses, no
    // parameter input, no transport context.
    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = kBlock;
    data.num_output_buses = 1;
    data.outputs = &out;
    data.input_events = events;
    data.output_params = outputParams;
    if (proc->process(processor, &data) != V3_OK) return fail("process refused");
    double peak = 0.0;
    for (int i = 0; i < kBlock; ++i) peak = std::max({peak, std::fabs(double(left[i])), std::fabs(double(right[i]))});
    // Blocks 0 to 19 count as before, 20 to 119 as sounding. The release from block 120 on is
    // processed but not measured.
    if (block < 20) before = std::max(before, peak);
    else if (block < 120) after = std::max(after, peak);
  }
  proc->set_processing(processor, false);
  comp->set_active(component, false);
  base->terminate(component);
  // The references go before ModuleExit, since releasing them runs code of the module.
  v3_cpp_obj_unref(processor);
  v3_cpp_obj_unref(component);
  v3_cpp_obj_unref(factory);  // the host holds the one reference GetPluginFactory gives
  if (exitModule) exitModule();
  std::printf("VST3: peak %.6f before the notes, %.6f while they sound\n", before, after);
  // Below -80 dBFS: with the default globals the engine itself leaves a
  // level of some 4e-6 in its output from the second block of 512 frames on,
  // notes or none (orvo render shows the same).
  if (before > 1.0e-4) return fail("sound before any note");
  // 0.05 is about -26 dBFS, far above the residue allowed before the notes.
  if (!(after > 0.05)) return fail("no sound from the notes");
  return 0;
}
