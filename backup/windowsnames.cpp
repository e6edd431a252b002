/*
 * Tells which names of a folder listing Windows would refuse, or could not hold side by side
 * because they differ only in case. windowsUnfitNames walks the listing, judges the last part of
 * each path with windowsNameFault, then looks for a twin among the names already met in the same
 * folder. Both the twin search and the device name test compare names folded by windowsUpperCase,
 * which decodes UTF-8, maps each character through a fixed table and encodes it again. Nothing is
 * kept between calls.
 */
#include "backup/windowsnames.h"

#include "backup/utf8.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace salvenda::backup {

namespace {

// Appends the point as UTF-8, in one to four bytes by its size: 0xC9 gives 0xC0 | 3 = 0xC3, then
// 0x80 | 9 = 0x89.
void encode(char32_t point, std::string& out)
{
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// Maps one character to one character, so a letter outside the ranges below comes back unchanged
// and counts as distinct from its capital.
char32_t upper(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return c - 32;
    if (c < 0xE0)
        return c;
    // 0xF7 is the division sign, which lies among the small letters; less 32 it would become the
    // multiplication sign.
    if (c <= 0xFE)
        return c == 0xF7 ? c : c - 32;
    if (c == 0xFF)
        return 0x178;
    // Latin Extended-A: pairs side by side, the capital first; the runs
    // 0139-0148 and 0179-017E start on an odd code point.
    if (c >= 0x100 && c <= 0x137)
        return c & ~char32_t(1);
    // Here the capital is odd, so clearing the low bit would pair the wrong letters: 0x13A goes to
    // 0x139, and 0x139 stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c : c - 1;
    if (c >= 0x14A && c <= 0x177)
        return c & ~char32_t(1);
    // Greek.
    if (c == 0x3AC)
        return 0x386;
    if (c >= 0x3AD && c <= 0x3AF)
        return c - 37;
    // Must come before the next range, as 0x3C2 less 32 is 0x3A2, which is no letter.
    if (c == 0x3C2)
        return 0x3A3;  // final sigma
    if (c >= 0x3B1 && c <= 0x3CB)
        return c - 32;
    if (c == 0x3CC)
        return 0x38C;
    if (c >= 0x3CD && c <= 0x3CE)
        return c - 63;
    // Cyrillic.
    if (c >= 0x430 && c <= 0x44F)
        return c - 32;
    if (c >= 0x450 && c <= 0x45F)
        return c - 80;
    return c;
}

bool isDeviceName(std::string_view name)
{
    // The part before the first dot, trailing spaces dropped, in any case.
    std::string base = windowsUpperCase(name.substr(0, name.find('.')));
    // Dropped after the cut at the dot, so "nul .txt" is also found to be NUL.
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    static const std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(plain.begin(), plain.end(), base) != plain.end())
        return true;
    // A bare "COM" is no device, and the length test also keeps substr(3) from giving an empty
    // digit.
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
        return false;
    const std::string_view digit = std::string_view(base).substr(3);
    // 1 to 9, and the superscript digits Windows also takes for one.
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2"
           || digit == "\u00B3";
}

}  // namespace

std::string windowsUpperCase(std::string_view name)
{
    std::string out;
    // No mapping in upper changes the length of a character in UTF-8, so the result fits in the
    // size of the name.
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t point = 0;
        const std::size_t length = utf8Sequence(name, i, point);
        if (length == 0) {
            out += name[i++];  // a byte of no character stays as it is
            continue;
        }
        encode(upper(point), out);
        i += length;
    }
    return out;
}

// Takes a single name, not a path, since "/" counts as reserved. The first fault found is the one
// told: "CON." gives TrailingDotOrSpace, not DeviceName. An empty name gives None, and CaseTwin is
// left to windowsUnfitNames.
WindowsNameFault windowsNameFault(std::string_view name)
{
    for (const char c : name) {
        // Without the cast, bytes of 0x80 and up would be negative where char is signed and pass
        // for control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            return WindowsNameFault::ControlCharacter;
    }
    if (name.find_first_of("<>:\"/\\|?*") != std::string_view::npos)
        return WindowsNameFault::ReservedCharacter;
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return WindowsNameFault::TrailingDotOrSpace;
    if (isDeviceName(name))
        return WindowsNameFault::DeviceName;
    return WindowsNameFault::None;
}

// Relies on the listing giving a folder's content together, subfolders included: once the walk
// leaves a folder, its names are forgotten.
WindowsUnfitNames windowsUnfitNames(const TreeListing& listing, std::size_t keep)
{
    WindowsUnfitNames unfit;
    // The folders open in the walk, outermost first, each with the names of
    // its content met so far in upper case.
    struct Open {
        std::string folder;  // the folder's name in the archive, ending in "/"; "" for the top
        std::unordered_set<std::string> names;
    };
    std::vector<Open> open;
    for (const TreeItem& item : listing.items) {
        std::string_view name = item.name;
        if (!name.empty() && name.back() == '/')
            name.remove_suffix(1);
        const std::size_t slash = name.rfind('/');
        const std::string_view folder =
            slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
        const std::string_view own = name.substr(folder.size());
        // The ending "/" keeps "ab/" from passing for content of "a/". The top's "" is a prefix of
        // any folder, so once opened it stays open.
        while (!open.empty() && !folder.starts_with(open.back().folder))
            open.pop_back();
        if (open.empty() || open.back().folder != folder)
            open.push_back({std::string(folder), {}});
        WindowsNameFault fault = windowsNameFault(own);
        // Inserted even when the name has another fault, so that a later twin of it is still
        // noticed. Of "Foo.txt" and "foo.txt", the second met is the one told.
        const bool twin = !open.back().names.insert(windowsUpperCase(own)).second;
        if (fault == WindowsNameFault::None && twin)
            fault = WindowsNameFault::CaseTwin;
        if (fault == WindowsNameFault::None)
            continue;
        // Counts past `keep` too, so the total is right even when the list is cut short.
        ++unfit.count;
        if (unfit.first.size() < keep)
            unfit.first.push_back({item.name, fault});
    }
    return unfit;
}

}  // namespace salvenda::backup
