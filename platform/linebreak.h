#pragma once
// How this system's text files end their lines: CR LF on Windows, where
// its own editors and tools expect it, LF elsewhere. For the files the
// user reads (the settings files keep CR LF everywhere, as they always had).

#include <string_view>

namespace salvenda::platform {

#ifdef _WIN32
inline constexpr std::string_view kLineBreak = "\r\n";
#else
inline constexpr std::string_view kLineBreak = "\n";
#endif

}  // namespace salvenda::platform
