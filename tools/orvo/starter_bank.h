// The starter bank's text, compiled into the tool from
// src/data/banks/starter.toml so that `orvo build` needs no bank file.
#pragma once

namespace orvo::tool {

extern const char* const kStarterBankText;
inline constexpr const char* kStarterBankName = "starter bank";

}  // namespace orvo::tool
