#pragma once
// Reading one folder's entries, in the order in which the system returns them.
// The tree walks of the engine are built on this; the folder is read in one
// go and closed before the caller goes deeper, so a deep tree never holds more
// than one folder open.

#include "platform/systemerror.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace salvenda::platform {

enum class EntryKind : std::uint8_t {
    File,  // anything that is neither a folder nor a link: files, pipes, devices
    Directory,  // a real folder (never a link to one)
    Link,  // a symbolic link or junction, whatever it points to
};

// The entries of one folder, "." and ".." left out. The names are kept one
// after another in one buffer, so a large folder costs few allocations.
class DirectoryListing {
public:
    struct Entry {
        std::uint32_t nameBegin;
        std::uint32_t nameSize;
        EntryKind kind;
        // The length of a file or link (not the space it takes on disk) when
        // sizes were asked for; 0 for folders and otherwise.
        std::uint64_t size;
    };

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const Entry& entry(std::size_t i) const { return m_entries[i]; }
    std::string_view name(std::size_t i) const
    {
        const Entry& e = m_entries[i];
        return std::string_view(m_names).substr(e.nameBegin, e.nameSize);
    }

    void clear()
    {
        m_names.clear();
        m_entries.clear();
    }
    void add(std::string_view name, EntryKind kind, std::uint64_t size)
    {
        m_entries.push_back(
            {static_cast<std::uint32_t>(m_names.size()), static_cast<std::uint32_t>(name.size()), kind, size});
        m_names.append(name);
    }

private:
    std::string m_names;
    std::vector<Entry> m_entries;
};

// Replaces `out` with the entries of the folder at `path` (UTF-8). With
// `withSizes` every entry that is not a folder gets its length; without it
// the kinds come from the folder itself where the file system tells them,
// which saves one query per entry. Links are never followed.
// Returns why the folder cannot be opened or reading it failed part way (the
// entries read until then are kept): NotFound, NotAFolder, AccessDenied...
SystemError readDirectory(const std::string& path, bool withSizes, DirectoryListing& out);

// NameTooLong, as the system itself would say it, when a full path (UTF-8)
// is longer than the system lets a program name a file with (PATH_MAX on
// POSIX, counting the terminating null); no error otherwise.
SystemError checkPathLength(const std::string& fullPath);

}  // namespace salvenda::platform
