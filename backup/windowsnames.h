#pragma once
// Names that Windows cannot hold. A folder packed on Linux may hold names
// that are fine there and that Windows cannot create or open: a ":" or a
// "?", a name ending in a dot or a space, a device's name such as "CON" or
// "NUL.txt", two names of one folder that differ only in letter case. The
// archive keeps them as they are (it is read back on the system that made
// it), but whoever opens it on Windows loses those files, so the account
// tells which they are. On Windows itself only case pairs can occur, in a
// folder made case-sensitive.

#include "backup/archivetree.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace salvenda::backup {

enum class WindowsNameFault {
    None,
    ReservedCharacter,  // one of < > : " / \ | ? *
    ControlCharacter,  // a character below U+0020
    TrailingDotOrSpace,  // the name ends in "." or " "
    DeviceName,  // CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension
    CaseTwin,  // another name of its folder differs from it only in letter case
};

// Why Windows cannot hold the single name `name` (no separators; UTF-8), or
// None. Case pairs need the folder's other names: see windowsUnfitNames.
WindowsNameFault windowsNameFault(std::string_view name);

// `name` with its letters in upper case as Windows compares names: the
// simple pairs of the Latin, Greek and Cyrillic letters (ASCII, Latin-1,
// Latin Extended-A, basic Greek and Cyrillic). Letters of other scripts are
// kept as they are, so a pair of those goes unnoticed.
std::string windowsUpperCase(std::string_view name);

struct WindowsUnfitName {
    std::string name;  // the entry's name in the archive ("Documentos/a:b"; a folder's ends in "/")
    WindowsNameFault fault = WindowsNameFault::None;
};

// The names of one folder's archive that Windows cannot hold: how many,
// and the first few in archive order. Of a case pair, the later name is the
// one counted (Windows keeps the first).
struct WindowsUnfitNames {
    std::uint64_t count = 0;
    std::vector<WindowsUnfitName> first;
};

// Looks at every entry of `listing` (in the walk's order: each folder
// before its content), keeping at most `keep` names.
WindowsUnfitNames windowsUnfitNames(const TreeListing& listing, std::size_t keep = 5);

}  // namespace salvenda::backup
