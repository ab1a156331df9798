#include "plugin/host_params.h"

#include <vector>

#include "orvo/param_names.h"

namespace orvo::plugin {
namespace {

const char* const kChannelNames[kChannelCount] = {
    "MIDI 1", "MIDI 2",  "MIDI 3",  "MIDI 4",  "MIDI 5",  "MIDI 6",  "MIDI 7",  "MIDI 8",
    "MIDI 9", "MIDI 10", "MIDI 11", "MIDI 12", "MIDI 13", "MIDI 14", "MIDI 15", "MIDI 16 (speech)"};
const char* const kFlagNames[2] = {"off", "on"};
const char* const kStatusNames[2] = {"playing", "sample rate not supported"};

const char* patchGroup(int byte) {
  if (byte < 2 || byte == 58) return "voice";
  if (byte < 20) return "oscillators";
  if (byte < 28) return "filters";
  if (byte < 32) return "distortion";
  if (byte < 44) return "envelopes";
  if (byte < 58) return "LFOs";
  return "channel strip";
}

HostParam fromTable(ParamKind kind, int slot, const tool::ParamInfo& info, const char* group) {
  HostParam p{kind, slot, 0, 127, info.defaultValue, info.name, info.name, group, {}};
  if (info.kind == tool::ParamKind::Flag) {
    p.maximum = 1;
    p.valueNames = kFlagNames;
  } else if (info.kind == tool::ParamKind::Named) {
    p.maximum = static_cast<int>(info.names.size()) - 1;
    p.valueNames = info.names;
  }
  return p;
}

std::vector<HostParam> makeTable() {
  static std::vector<const char*> targets;
  for (const tool::ParamInfo& info : tool::patchParams()) targets.push_back(info.name);
  targets.push_back("none");

  std::vector<HostParam> t;
  t.push_back({ParamKind::Channel, 0, 0, kChannelCount - 1, 0, "Channel", "channel", "channel", kChannelNames});
  for (int b = 0; b < tool::kPatchParamCount; ++b)
    t.push_back(fromTable(ParamKind::PatchByte, b, tool::patchParams()[b], patchGroup(b)));
  t.push_back({ParamKind::Polyphony, 0, 1, 255, 8, "polyphony", "polyphony", "voice", {}});
  t.push_back({ParamKind::RouteCount, 0, 0, 255, 0, "routes", "routeCount", "routes", {}});
  for (int r = 0; r < kRouteSlots; ++r) {
    const std::string n = "route" + std::to_string(r + 1);
    t.push_back({ParamKind::RouteSource, r, 0, kModSourceCount - 1, 0, n + " source", n + "Source", "routes",
                 tool::routeSources()});
    t.push_back({ParamKind::RouteAmount, r, 0, 127, 64, n + " amount", n + "Amount", "routes", {}});
    t.push_back({ParamKind::RouteTarget, r, 0, tool::kPatchParamCount, tool::kPatchParamCount,
                 n + " destination", n + "Destination", "routes", targets});
  }
  for (int g = 0; g < kGlobalParamCount; ++g)
    t.push_back(fromTable(ParamKind::Global, g, tool::globalParams()[g], "globals"));
  t.push_back({ParamKind::Status, 0, 0, 1, 0, "status", "status", "channel", kStatusNames});
  return t;
}

}  // namespace

const HostParam& hostParam(uint32_t index) {
  static const std::vector<HostParam> table = makeTable();
  return table[index < table.size() ? index : table.size() - 1];
}

std::string valueText(const HostParam& param, int value) {
  if (value >= 0 && static_cast<size_t>(value) < param.valueNames.size()) return param.valueNames[value];
  return std::to_string(value);
}

}  // namespace orvo::plugin
