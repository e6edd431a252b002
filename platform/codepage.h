#pragma once
// The system's own 8-bit code page for text written before UTF-8: on Windows
// the "ANSI" code page of the user's language (GetACP(): 1252 in Spain and
// the Americas, 1250 in Central Europe …). POSIX systems have none of their
// own: such text there comes from Windows programs of those countries, and
// is taken as Windows-1252.

#include <optional>
#include <string>
#include <string_view>

namespace salvenda::platform {

// The code page's number (1252 on POSIX systems).
unsigned legacyCodePage();

// `bytes` in the legacy code page, as UTF-8. Nothing when the system does
// not convert it (always on POSIX systems, where the caller knows 1252).
std::optional<std::string> utf8FromLegacyCodePage(std::string_view bytes);

}  // namespace salvenda::platform
