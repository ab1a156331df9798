// Suggestions for misspelt names in a bank: the nearest candidate by edit
// distance, letters compared without case.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orvo::tool {

// The candidate nearest to `name` by edit distance (case-insensitive), or
// empty when none is reasonably close.
std::string nearestName(std::string_view name, std::span<const std::string_view> candidates);

// Edit distance between two names, letters compared without case.
int editDistance(std::string_view a, std::string_view b);

}  // namespace orvo::tool
