#pragma once
// Which bytes are UTF-8: the one rule for the archive names' UTF-8 flag and
// for the settings files. A sequence is valid when it is the shortest form of
// a code point up to U+10FFFF that is not a surrogate; noncharacters such as
// U+FFFE are characters like any other. Also the one conversion between the
// engine's UTF-8 paths and std::filesystem's paths.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace salvenda::backup {

// The length (1 to 4) of the valid sequence that begins at `at`, its code
// point in `code`; 0 when the byte at `at` begins none (a stray continuation
// byte, a cut sequence, an overlong form, a surrogate, a code beyond U+10FFFF).
std::size_t utf8Sequence(std::string_view text, std::size_t at, char32_t& code);

// True when the bytes are valid UTF-8 as a whole.
bool isValidUtf8(std::string_view text);

// The path named by the UTF-8 text `text`, and the UTF-8 text of a path
// (with the system's separators, or with "/" for the generic form). The
// engine's paths are UTF-8 on every system; std::filesystem's own narrow
// strings are the C runtime's code page on Windows, so no path is made
// from or turned into one.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);
std::string genericUtf8FromPath(const std::filesystem::path& path);

}  // namespace salvenda::backup
