// The host parameters: a channel selector, the selected channel's patch (its
// 88 parameter bytes, polyphony, route count and the first route slots), the
// global block, and a read-only status. Names, ranges and value texts come
// from the bank's parameter table.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "synth/units/constants.h"

namespace orvo::plugin {

enum class ParamKind : uint8_t {
  Channel,      // 0..15: which channel the patch parameters edit
  PatchByte,    // byte `slot` of the channel's patch
  Polyphony,    // patch byte 88
  RouteCount,   // patch byte 89
  RouteSource,  // byte 0 of route `slot`
  RouteAmount,  // byte 1 of route `slot`
  RouteTarget,  // byte 2 of route `slot`
  Global,       // byte `slot` of the global block
  Status,       // output: 0 playing, 1 the host's sample rate is not supported
};

inline constexpr int kRouteSlots = 16;
inline constexpr uint32_t kChannelParam = 0;
inline constexpr uint32_t kFirstPatchParam = 1;
inline constexpr uint32_t kPolyphonyParam = kFirstPatchParam + kVoiceParamCount + kChannelParamCount;
inline constexpr uint32_t kRouteCountParam = kPolyphonyParam + 1;
inline constexpr uint32_t kFirstRouteParam = kRouteCountParam + 1;
inline constexpr uint32_t kFirstGlobalParam = kFirstRouteParam + 3 * kRouteSlots;
inline constexpr uint32_t kStatusParam = kFirstGlobalParam + kGlobalParamCount;
inline constexpr uint32_t kHostParamCount = kStatusParam + 1;
static_assert(kFirstGlobalParam == 139 && kHostParamCount == 162);

struct HostParam {
  ParamKind kind;
  int slot;
  int minimum;
  int maximum;
  int defaultValue;
  std::string name;    // shown to the user
  std::string symbol;  // stable identifier: the bank's key, route slots as routeNSource ...
  std::string group;   // the editor's panel
  std::span<const char* const> valueNames;  // text of each value from 0, when named
};

const HostParam& hostParam(uint32_t index);
// The text shown for a value: a mode's name, on/off, or the number.
std::string valueText(const HostParam& param, int value);

}  // namespace orvo::plugin
