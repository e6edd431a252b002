/*
 * Reads one folder into a DirectoryListing and checks path lengths against the system's limit. The
 * reader takes an entry's kind from the folder record where it can, and asks for a stat record
 * when the kind is unknown or sizes are wanted. A failed stat does not end the reading, while a
 * failed opendir or readdir does.
 */
#include "platform/dirlisting.h"

#include "platform/posix/nodeinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <memory>

namespace salvenda::platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

EntryKind kindOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return EntryKind::Directory;
    if (S_ISLNK(mode))
        return EntryKind::Link;
    return EntryKind::File;
}

NodeType typeOfEntry(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return NodeType::Regular;
    case DT_DIR:
        return NodeType::Folder;
    case DT_LNK:
        return NodeType::Link;
    default:
        return NodeType::Special;
    }
}

}  // namespace

SystemError readDirectory(const std::string& path, bool withSizes, DirectoryListing& out)
{
    out.clear();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir)
        return SystemError::fromErrno(errno, path);
    // Borrowed from the stream, which closes it; it must not be closed here.
    const int fd = ::dirfd(dir.get());
    for (;;) {
        // readdir returns null both at the end and on failure, so errno is cleared first to tell
        // the two apart.
        errno = 0;
        const dirent* d = ::readdir(dir.get());
        if (!d)
            return SystemError::fromErrno(errno, path);  // none at the end
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;

        EntryKind kind = EntryKind::File;
        bool known = true;
        switch (d->d_type) {
        case DT_DIR:
            kind = EntryKind::Directory;
            break;
        case DT_LNK:
            kind = EntryKind::Link;
            break;
        case DT_UNKNOWN:
            known = false;
            break;
        default:
            // Pipes, sockets and devices count as files here, while info.type marks them as
            // Special.
            kind = EntryKind::File;
            break;
        }

        std::uint64_t size = 0;
        NodeInfo info;
        info.type = typeOfEntry(d->d_type);
        SystemError statError;
        if (!known || withSizes) {
            struct stat st;
            // The name is resolved against the open folder, and a link is examined itself, not its
            // target.
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                kind = kindOfMode(st.st_mode);
                info = nodeInfoOf(st);
                if (kind != EntryKind::Directory && st.st_size > 0)
                    size = static_cast<std::uint64_t>(st.st_size);
            } else {
                // An entry that vanished since the folder was read keeps the
                // kind the folder gave it (a file when none) and no length.
                // Without sizes it is listed as a file, as before.
                statError = SystemError::fromErrno(errno, path + "/" + name);
                info.type = withSizes ? NodeType::Missing : NodeType::Regular;
            }
        }
        // An unknown kind forces a stat even without sizes; its length is dropped so that entries
        // are listed alike.
        if (!withSizes)
            size = 0;
        out.add(name, kind, size, info);
        // Concerns the entry just added, so it must follow add().
        if (statError && withSizes)
            out.failLast(std::move(statError));
    }
}

SystemError checkPathLength(const std::string& fullPath)
{
    // PATH_MAX counts the closing null: with a limit of 4096, a path of 4095 bytes passes and one
    // of 4096 fails.
    if (fullPath.size() + 1 > PATH_MAX)
        return SystemError::fromErrno(ENAMETOOLONG, fullPath);
    return {};
}

}  // namespace salvenda::platform
