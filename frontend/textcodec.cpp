/*
 * Moves text between UTF-8, UTF-16 units, UTF-16 bytes and Windows-1252, each function in one pass
 * from front to back that goes on past bad input. UTF-8 input is walked with backup::utf8Sequence,
 * and converted characters are written as UTF-8 by appendUtf8. UTF-16 file content takes two
 * steps, bytes to units to UTF-8 and the reverse, so byte order matters only in unitsFromBytes and
 * bytesFromUnits. The functions share constants but no changing state.
 */
#include "frontend/textcodec.h"

#include "backup/utf8.h"

#include <array>

namespace salvenda::frontend {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 differs from Latin-1 only in 80..9F.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Does not check `code`: callers must pass no surrogate and nothing above U+10FFFF. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string repairUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    char32_t code = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = backup::utf8Sequence(bytes, i, code);
        // Length 0 means no valid sequence starts here. Skipping a single byte keeps a good
        // character behind a broken one: C3 41 gives U+FFFD and then "A".
        if (length == 0) {
            appendUtf8(out, kReplacement);
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::u16string utf16FromUtf8(std::string_view text)
{
    std::u16string units;
    units.reserve(text.size());
    char32_t code = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = backup::utf8Sequence(text, i, code);
        if (length == 0) {
            // The replacement is below 0x10000, so it takes the single-unit branch below.
            code = kReplacement;
            ++i;
        } else {
            i += length;
        }
        if (code >= 0x10000) {
            // The 20 bits left after the subtraction are split in two halves of ten: U+1F600
            // leaves F600, which gives D83D DE00.
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 | (code >> 10));
            units += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
    }
    return units;
}

std::string utf8FromUtf16(std::u16string_view units, bool* valid)
{
    std::string out;
    // Only a guess: one unit can need three bytes, and the string then grows.
    out.reserve(units.size() * 3 / 2);
    if (valid)
        *valid = true;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // The bounds test must come before units[i + 1] is read; a high surrogate at the very end
        // counts as unpaired.
        if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            // The low half is used up; without this step it would be met again as unpaired.
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            // Only this unit is consumed, so D800 0041 gives U+FFFD and "A".
            appendUtf8(out, kReplacement);
            if (valid)
                *valid = false;
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string unitsFromBytes(std::string_view bytes, bool littleEndian)
{
    std::u16string units;
    units.reserve(bytes.size() / 2 + 1);
    // Stops before an odd last byte, which has no partner to read.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Plain char may be signed; without the cast a byte such as FE would spread its sign bit
        // over the other half of the unit.
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        units +=
            littleEndian ? static_cast<char16_t>(first | (second << 8)) : static_cast<char16_t>((first << 8) | second);
    }
    if (bytes.size() % 2 != 0)
        units += kReplacement;
    return units;
}

std::string bytesFromUnits(std::u16string_view units, bool littleEndian)
{
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        const auto low = static_cast<char>(unit & 0xFF);
        const auto high = static_cast<char>(unit >> 8);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}

std::string utf8FromCp1252(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Outside 80..9F the byte value is the code point, so E9 is U+00E9; 80 takes table entry
        // 0, U+20AC.
        appendUtf8(out, (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return out;
}

}  // namespace salvenda::frontend
