#pragma once
// How this system's file systems read a path and a name: which characters
// separate the folders of a path, whether letter case tells two names apart,
// and how long one name may be. The text rules of the engine (archive names,
// which two folder paths are one folder) take these as a value, so that each
// system's rules can be tried on any system.

#include <cstddef>

namespace salvenda::platform {

struct PathRules {
    // "\" separates folders as "/" does (Windows); otherwise only "/" does,
    // and a backslash is a character of a name.
    bool bothSeparators = false;
    // Names that differ only in letter case name one file (Windows).
    bool ignoreCase = false;
    // The longest name of one file or folder (not of a whole path).
    std::size_t nameLimit = 255;
    // What nameLimit counts: UTF-16 code units (Windows), or bytes of UTF-8.
    bool nameInUtf16 = false;
};

// Linux and the other POSIX systems: ext4, XFS, Btrfs and tmpfs take 255
// bytes a name.
inline constexpr PathRules kPosixPathRules {false, false, 255, false};
// Windows: NTFS, exFAT and FAT32's long names take 255 UTF-16 units.
inline constexpr PathRules kWindowsPathRules {true, true, 255, true};

// This system's rules.
PathRules pathRules();

}  // namespace salvenda::platform
