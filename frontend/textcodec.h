#pragma once
// Conversions between the encodings of the settings files: UTF-8 (the text
// everywhere in the program), UTF-16 in either byte order, and Windows-1252
// (files written by the Windows program). The standard library offers nothing
// for these that is not deprecated (<codecvt> and std::wstring_convert are
// deprecated since C++17), so they are written here, small and strict.
//
// What cannot be converted becomes U+FFFD: every byte that begins no valid
// UTF-8 sequence, an unpaired surrogate, the odd last byte of UTF-16.

#include <string>
#include <string_view>

namespace salvenda::frontend {

// `bytes` with every byte that begins no valid UTF-8 sequence replaced by
// U+FFFD; valid UTF-8 comes back unchanged.
std::string repairUtf8(std::string_view bytes);

// UTF-16 code units of UTF-8 text (invalid bytes as in repairUtf8).
std::u16string utf16FromUtf8(std::string_view text);
// UTF-8 of UTF-16 code units. An unpaired surrogate becomes U+FFFD and, when
// `valid` is given, sets it false.
std::string utf8FromUtf16(std::u16string_view units, bool* valid = nullptr);

// UTF-16 code units read from bytes in little-endian or big-endian order.
std::u16string unitsFromBytes(std::string_view bytes, bool littleEndian);
// The bytes of UTF-16 code units in little-endian or big-endian order.
std::string bytesFromUnits(std::u16string_view units, bool littleEndian);

// UTF-8 of Windows-1252 bytes. The five codes that Windows-1252 leaves
// undefined (81, 8D, 8F, 90, 9D) become the C1 controls of the same value,
// as the Windows conversion does.
std::string utf8FromCp1252(std::string_view bytes);

}  // namespace salvenda::frontend
