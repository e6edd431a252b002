#pragma once
// Reading a folder tree without following links: what a node is (the node
// itself, a link as a link), the names inside a folder, a link's target, and
// a regular file opened for reading that refuses to become anything else
// between listing and opening. Also whether a path is a folder this process
// can create files in.

#include "platform/systemerror.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace salvenda::platform {

enum class NodeType { Regular, Folder, Link, Special, Missing };

struct NodeInfo {
    NodeType type = NodeType::Missing;  // Special: a pipe, socket or device
    std::uint64_t size = 0;
    // Read, write and execute for owner, group and others, and the set-user,
    // set-group and sticky bits, numbered as POSIX numbers them (0755). A
    // system without them gives what they would be (0444 for a read-only file).
    std::uint32_t permissions = 0;
    std::int64_t mtimeSeconds = 0;  // modification time, seconds since the epoch
    std::int64_t mtimeNanos = 0;  // the nanosecond part
    // Change time: when the node's content or its facts (permissions, links,
    // name) last changed; no program can set it back, unlike the
    // modification time. Seconds since the epoch and the nanosecond part.
    std::int64_t ctimeSeconds = 0;
    std::int64_t ctimeNanos = 0;
    // Which node it is: the same two numbers are the same node (a file
    // system's number and the node's number within it).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Windows' file attributes (FILE_ATTRIBUTE_READONLY, _HIDDEN, _SYSTEM,
    // ...) with their own numbers; 0 on systems that have none.
    std::uint32_t attributes = 0;
};

// What `path` is, without following a final link. `error` says why a node
// cannot be examined (the type is then Missing); NotFound when nothing is
// there, NotAFolder when a part of the path on the way is no folder.
NodeInfo examineNode(const std::string& path, SystemError& error);

// Whether `path` (a link to a folder counts) is a folder: no error when it
// is, NotAFolder when something else is there, or why it cannot be examined.
SystemError examineFolder(const std::string& path);

// Whether this process may create and remove files in the folder `path`:
// no error when it may, AccessDenied (or why not otherwise) when it may not.
SystemError checkCanCreateIn(const std::string& path);

// Calls `visit` with each name inside the folder (not "." and ".."), in no
// particular order. Returns why the folder could not be read, or not to its
// end.
SystemError listFolder(const std::string& path, const std::function<void(const std::string&)>& visit);

// The target text of a symbolic link; an error when `path` is no link or
// cannot be read.
SystemError readLinkTarget(const std::string& path, std::string& target);

// True when the system keeps the node at `path` out of ordinary listings:
// Windows' hidden and system attributes. POSIX systems have no such mark on
// the node (a leading dot in the name is the name's business): false there.
bool isHiddenNode(const std::string& path);

// Whether this process may write the file at `path` (links followed), as
// the system decides it for this process: root may write a read-only file.
// Returns no error, or why not (NotFound for a missing file).
SystemError checkWritable(const std::string& path);

// A regular file opened for reading. Opening refuses links and anything that
// is not a regular file, without waiting on it (a pipe swapped in would
// block the reader).
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    ~InputFile();

    // Opens `path`; `info` describes the opened file. Refused with IsLink for
    // a link, IsAFolder for a folder and NotAFile for a pipe, socket or
    // device; NotFound when nothing is there.
    SystemError open(const std::string& path, NodeInfo& info);
    // Reads up to `size` bytes, retrying short reads until end of file.
    // Returns the number of bytes read, or -1 with `error` set.
    std::int64_t read(std::byte* buffer, std::size_t size, SystemError& error);
    // Reads at an offset without moving the file position.
    std::int64_t readAt(std::byte* buffer, std::size_t size, std::uint64_t offset, SystemError& error);
    // Where the next stretch of the file that holds data lies, at or after
    // `offset` and before `size`: [begin, end). What lies between stretches
    // is a hole of a sparse file, which reads as zeros without being stored.
    // begin is `size` when only a hole is left. Where the system cannot
    // tell, the whole rest is data. The position read() reads from stays.
    void nextData(std::uint64_t offset, std::uint64_t size, std::uint64_t& begin, std::uint64_t& end);
    // The current state of the opened file (to notice changes during reading).
    SystemError examine(NodeInfo& info) const;
    bool isOpen() const { return fd_ >= 0; }
    void close();

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace salvenda::platform
