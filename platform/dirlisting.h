#pragma once
// Reading one folder's entries, in the order in which the system returns them.
// The tree walks of the engine are built on this; the folder is read in one
// go and closed before the caller goes deeper, so a deep tree never holds more
// than one folder open.

#include "platform/fileaccess.h"
#include "platform/systemerror.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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
        // The node as the system describes it (a link as a link). When sizes
        // were asked for every entry is examined and all of it is filled in;
        // otherwise only the type is known, from the folder itself. Missing:
        // the entry could not be examined (see error()).
        NodeInfo info;
    };

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const Entry& entry(std::size_t i) const { return m_entries[i]; }
    std::string_view name(std::size_t i) const
    {
        const Entry& e = m_entries[i];
        return std::string_view(m_names).substr(e.nameBegin, e.nameSize);
    }

    // Why the entry `i` could not be examined; no error when it was, or
    // when it was not asked to be.
    SystemError error(std::size_t i) const
    {
        for (const auto& [index, error] : m_errors) {
            if (index == i)
                return error;
        }
        return {};
    }

    void clear()
    {
        m_names.clear();
        m_entries.clear();
        m_errors.clear();
    }
    void add(std::string_view name, EntryKind kind, std::uint64_t size, const NodeInfo& info = {})
    {
        m_entries.push_back(
            {static_cast<std::uint32_t>(m_names.size()), static_cast<std::uint32_t>(name.size()), kind, size, info});
        m_names.append(name);
    }
    // Marks the entry added last as one that could not be examined.
    void failLast(SystemError error) { m_errors.emplace_back(m_entries.size() - 1, std::move(error)); }

private:
    std::string m_names;
    std::vector<Entry> m_entries;
    std::vector<std::pair<std::size_t, SystemError>> m_errors;  // few: entries gone since the folder was read
};

// Replaces `out` with the entries of the folder at `path` (UTF-8). With
// `withSizes` every entry is examined (one query per entry, relative to the
// open folder): it gets its whole NodeInfo, and its length unless it is a
// folder; without it the kinds come from the folder itself where the file
// system tells them, which saves one query per entry. Links are never
// followed.
// Returns why the folder cannot be opened or reading it failed part way (the
// entries read until then are kept): NotFound, NotAFolder, AccessDenied...
SystemError readDirectory(const std::string& path, bool withSizes, DirectoryListing& out);

// NameTooLong, as the system itself would say it, when a full path (UTF-8)
// is longer than the system lets a program name a file with (PATH_MAX on
// POSIX, counting the terminating null); no error otherwise.
SystemError checkPathLength(const std::string& fullPath);

}  // namespace salvenda::platform
