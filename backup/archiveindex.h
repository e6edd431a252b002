#pragma once
// Reading back what an existing ZIP archive says about itself: its comment
// and the records of its central directory. Used to tell whose archive lies
// under a name before it is replaced, and to check a new archive before it
// replaces the old one (archivecheck.h). Only the end records and the central
// directory are read, never the entries' data; ZIP64 archives are read too.

#include "platform/systemerror.h"

#include <cstdint>
#include <string>
#include <vector>

namespace salvenda::backup {

// One record of the central directory, with the ZIP64 values in place of
// the 32-bit fields that point to them.
struct CentralEntry {
    std::uint16_t flags = 0;  // general purpose bits
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localOffset = 0;  // where the entry's local header starts
    // False when a field says its value is in the ZIP64 extra field and the
    // record has none (or one too short): the values above are then not known.
    bool complete = true;
    std::uint16_t nameLength = 0;
    std::uint16_t madeBy = 0;  // "version made by": its high byte is the system (3: Unix)
    std::uint32_t externalAttributes = 0;  // the Unix mode in the high half, when made on Unix
    std::uint16_t dosTime = 0;  // the modification time, local, as MS-DOS keeps it
    std::uint16_t dosDate = 0;
    // The modification time of the extended timestamp field, when the
    // record carries one.
    bool hasUnixTime = false;
    std::int64_t unixTime = 0;
    // The identity of the file the entry was packed from, when the record
    // carries our field (zipformat.h, kTagIdentity).
    bool hasIdentity = false;
    std::uint64_t identity = 0;
};

struct ArchiveIndex {
    bool readable = false;  // end records and central directory read whole and consistent
    std::string comment;  // the archive comment
    std::vector<std::string> names;  // entry names in central directory order
    std::vector<CentralEntry> entries;  // the records, in the same order
    std::uint64_t centralOffset = 0;  // where the central directory starts
};

// Whether the records place every entry before the central directory, with
// room for its local header's fixed part, its name and its data, no two
// overlapping: what can be told of the entries without reading them (their
// local headers and data are left to the full check, archivecheck.h).
bool entriesLaidOut(const ArchiveIndex& index);

// Reads the index of the archive at `path`. `error` receives what the system
// said when the file cannot be opened or read (readable is false then, as it
// is for a file that is no ZIP archive or is cut short).
ArchiveIndex readArchiveIndex(const std::string& path, platform::SystemError& error);

}  // namespace salvenda::backup
