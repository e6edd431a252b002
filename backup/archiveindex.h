#pragma once
// Reading back what an existing ZIP archive says about itself: its comment
// and the names in its central directory. Used to tell whose archive lies
// under a name before it is replaced. Only the end records and the central
// directory are read, never the entries' data; ZIP64 archives are read too.

#include "platform/systemerror.h"

#include <cstdint>
#include <string>
#include <vector>

namespace salvenda::backup {

struct ArchiveIndex {
    bool readable = false;  // end records and central directory read whole and consistent
    std::string comment;  // the archive comment
    std::vector<std::string> names;  // entry names in central directory order
};

// Reads the index of the archive at `path`. `error` receives what the system
// said when the file cannot be opened or read (readable is false then, as it
// is for a file that is no ZIP archive or is cut short).
ArchiveIndex readArchiveIndex(const std::string& path, platform::SystemError& error);

}  // namespace salvenda::backup
