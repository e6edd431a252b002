/*
 * Makes a name fit to show on one line: control characters and bytes that are not valid UTF-8
 * become escapes, and the rest is copied. needsEscaping() and shownName() judge by the same
 * sequenceAt() and isControl(), so they agree on what must change. A backslash in the name is not
 * escaped, so the shown text cannot always be turned back into the name.
 */
#include "frontend/shownname.h"

namespace salvenda::frontend {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence starting at `at`, and its code
// point; 0 when the byte there starts none (a stray continuation byte, an
// overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t sequenceAt(std::string_view text, std::size_t at, char32_t& point)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    std::size_t length = 0;
    // The smallest code point that needs this length; anything below it is an overlong form. The
    // bytes C0 AF give 0x2F, under 0x80, and are refused, while C3 B1 give 0xF1, "ñ".
    char32_t least = 0;
    if (first < 0x80) {
        point = first;
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2, point = first & 0x1F, least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, point = first & 0x0F, least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, point = first & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of a sequence cut short.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

bool isControl(char32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

}  // namespace

bool needsEscaping(std::string_view name)
{
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // Printable ASCII needs no decoding, which makes ordinary names quick to pass.
        if (byte >= 0x20 && byte < 0x7F) {
            ++i;
            continue;
        }
        char32_t point = 0;
        const std::size_t length = sequenceAt(name, i, point);
        if (length == 0 || isControl(point))
            return true;
        i += length;
    }
    return false;
}

std::string shownName(std::string_view name)
{
    if (!needsEscaping(name))
        return std::string(name);
    std::string shown;
    shown.reserve(name.size() + 16);
    for (std::size_t i = 0; i < name.size();) {
        char32_t point = 0;
        const std::size_t length = sequenceAt(name, i, point);
        // Only the one bad byte is escaped, and decoding starts again at the next: a byte FF
        // followed by "a" is shown as "\xffa".
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(name[i]);
            shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
            ++i;
            continue;
        }
        if (!isControl(point)) {
            shown.append(name.substr(i, length));
        } else if (point == '\t') {
            shown += "\\t";
        } else if (point == '\n') {
            shown += "\\n";
        } else if (point == '\r') {
            shown += "\\r";
        } else if (point < 0x80) {
            shown += {'\\', 'x', kHex[point >> 4], kHex[point & 0xF]};
        } else {
            shown += {'\\', 'u', '0', '0', kHex[point >> 4], kHex[point & 0xF]};
        }
        i += length;
    }
    return shown;
}

}  // namespace salvenda::frontend
