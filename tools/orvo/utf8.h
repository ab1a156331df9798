// Checking that text is well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF) before a parser sees it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::tool {

// The offset of the first byte that does not start a well-formed sequence,
// or text.size() when all of it is well formed.
size_t firstInvalidUtf8(std::string_view text);

// "line L, column C" (both from 1, columns counted in bytes) of an offset.
std::string describeOffset(std::string_view text, size_t offset);

}  // namespace orvo::tool
