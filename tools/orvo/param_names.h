// Names of the patch and global parameter bytes as a patch bank writes them,
// their neutral defaults, the names of mode values, and the route sources.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "synth/units/constants.h"

namespace orvo::tool {

// How a parameter's value may be written besides a plain number.
enum class ParamKind : uint8_t {
  Number,  // 0..127
  Flag,    // also true / false
  Named,   // also one of `names` (the value is the index)
};

struct ParamInfo {
  const char* name;
  uint8_t defaultValue;
  ParamKind kind;
  std::span<const char* const> names;  // mode names by value, for Named
};

// Patch bytes 0..87: the 59 voice parameters, then the 29 channel parameters.
inline constexpr int kPatchParamCount = kVoiceParamCount + kChannelParamCount;
std::span<const ParamInfo> patchParams();
std::span<const ParamInfo> globalParams();

// Index of a name in the table, or -1.
int findParam(std::span<const ParamInfo> table, std::string_view name);

// Route sources by ModSource value: "velocity", "cc1".."cc7", "env1",
// "env2", "lfo1", "lfo2", "key".
std::span<const char* const> routeSources();

// Value of a mode name of `info` (case does not matter), or -1.
int findModeName(const ParamInfo& info, std::string_view name);

// The candidate nearest to `name` by edit distance (case-insensitive), or
// empty when none is reasonably close.
std::string nearestName(std::string_view name, std::span<const std::string_view> candidates);

// Edit distance between two names, letters compared without case.
int editDistance(std::string_view a, std::string_view b);

}  // namespace orvo::tool
