/*
 * Builds the table that describes each host parameter once, on the first hostParam call, and
 * serves it read-only afterwards. An index is a position in that table, so the order in which
 * makeTable appends entries must match the index constants in the header. Instrument uses an
 * entry's kind and slot to find the byte to read or write, and its range to clamp the value.
 */
#include "plugin/host_params.h"

#include <vector>

#include "format/params.h"

namespace orvo::plugin {
namespace {

const char* const kChannelNames[kChannelCount] = {
    "MIDI 1", "MIDI 2",  "MIDI 3",  "MIDI 4",  "MIDI 5",  "MIDI 6",  "MIDI 7",  "MIDI 8",
    "MIDI 9", "MIDI 10", "MIDI 11", "MIDI 12", "MIDI 13", "MIDI 14", "MIDI 15", "MIDI 16 (speech)"};
const char* const kFlagNames[2] = {"off", "on"};
const char* const kStatusNames[2] = {"playing", "sample rate not supported"};

// Byte 58 is tested first because the range checks below would put it in the channel strip.
const char* patchGroup(int byte) {
  if (byte < 2 || byte == 58) return "voice";
  if (byte < 20) return "oscillators";
  if (byte < 28) return "filters";
  if (byte < 32) return "distortion";
  if (byte < 44) return "envelopes";
  if (byte < 58) return "LFOs";
  return "channel strip";
}

HostParam fromTable(ParamKind kind, int slot, const orvo::ParamInfo& info, const char* group) {
  HostParam p{kind, slot, 0, info.maximum, info.defaultValue, info.name, info.name, group, {}};
  // A mode or flag knob covers its named values only; a bank may hold
  // others (the engine reads them), which the knob shows at its end.
  if (info.kind == orvo::ParamKind::Flag) {
    p.maximum = 1;
    p.valueNames = kFlagNames;
  } else if (info.kind == orvo::ParamKind::Named) {
    // Values count from 0, so five names give a maximum of 4.
    p.maximum = static_cast<int>(info.names.size()) - 1;
    p.valueNames = info.names;
  }
  return p;
}

std::vector<HostParam> makeTable() {
  // Static because the entries hold only spans into it; it must be filled before the first span is
  // taken.
  static std::vector<const char*> targets;
  for (const orvo::ParamInfo& info : patchParams()) targets.push_back(info.name);
  targets.push_back("none");

  std::vector<HostParam> t;
  t.push_back({ParamKind::Channel, 0, 0, kChannelCount - 1, 0, "Channel", "channel", "channel", kChannelNames});
  for (int b = 0; b < kPatchParamCount; ++b)
    t.push_back(fromTable(ParamKind::PatchByte, b, patchParams()[b], patchGroup(b)));
  t.push_back({ParamKind::Polyphony, 0, 1, 255, 8, "polyphony", "polyphony", "voice", {}});
  t.push_back({ParamKind::RouteCount, 0, 0, 255, 0, "routes", "routeCount", "routes", {}});
  // Three entries per slot, starting at index 91: route 2's amount is 91 + 3 + 1 = 95. The
  // defaults equal the neutral route that Instrument::setParameter writes into skipped slots.
  for (int r = 0; r < kRouteSlots; ++r) {
    const std::string n = "route" + std::to_string(r + 1);
    t.push_back({ParamKind::RouteSource, r, 0, kModSourceCount - 1, 0, n + " source", n + "Source", "routes",
                 routeSources()});
    t.push_back({ParamKind::RouteAmount, r, 0, 127, 64, n + " amount", n + "Amount", "routes", {}});
    t.push_back({ParamKind::RouteTarget, r, 0, kPatchParamCount, kPatchParamCount,
                 n + " destination", n + "Destination", "routes", targets});
  }
  for (int g = 0; g < kGlobalParamCount; ++g)
    t.push_back(fromTable(ParamKind::Global, g, globalParams()[g], "globals"));
  t.push_back({ParamKind::Status, 0, 0, 1, 0, "status", "status", "channel", kStatusNames});
  return t;
}

}  // namespace

const HostParam& hostParam(uint32_t index) {
  static const std::vector<HostParam> table = makeTable();
  // An index past the end gets the last entry, the status.
  return table[index < table.size() ? index : table.size() - 1];
}

std::string valueText(const HostParam& param, int value) {
  if (value >= 0 && static_cast<size_t>(value) < param.valueNames.size()) return param.valueNames[value];
  return std::to_string(value);
}

}  // namespace orvo::plugin
