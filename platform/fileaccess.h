#pragma once
// Reading a folder tree without following links: what a node is (by lstat),
// the names inside a folder, a link's target, and a regular file opened for
// reading that refuses to become anything else between listing and opening.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace salvenda::platform {

enum class NodeType { Regular, Folder, Link, Special, Missing };

struct NodeInfo {
    NodeType type = NodeType::Missing;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;  // full st_mode (type and permission bits)
    std::int64_t mtimeSeconds = 0;  // modification time, seconds since the epoch
    std::int64_t mtimeNanos = 0;  // the nanosecond part
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// What `path` is, without following a final link. `error` receives the
// system's error code when the node cannot be examined (type Missing).
NodeInfo examineNode(const std::string& path, int& error);

// Calls `visit` with each name inside the folder (not "." and ".."), in no
// particular order. Returns 0 or the system's error code.
int listFolder(const std::string& path, const std::function<void(const std::string&)>& visit);

// The target text of a symbolic link, or an error code.
int readLinkTarget(const std::string& path, std::string& target);

// Whether this process may write the file at `path` (links followed), as
// the system decides it for this process: root may write a read-only file.
// Returns 0 or the system's error code (ENOENT for a missing file).
int checkWritable(const std::string& path);

// A regular file opened for reading. Opening refuses links and anything that
// is not a regular file (a pipe swapped in would block the reader).
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    ~InputFile();

    // Returns 0 or the system's error code (ELOOP for a link, EINVAL for a
    // node that is not a regular file). `info` describes the opened file.
    int open(const std::string& path, NodeInfo& info);
    // Reads up to `size` bytes, retrying short reads until end of file.
    // Returns the number of bytes read, or -1 with `error` set.
    std::int64_t read(std::byte* buffer, std::size_t size, int& error);
    // Reads at an offset without moving the file position.
    std::int64_t readAt(std::byte* buffer, std::size_t size, std::uint64_t offset, int& error);
    // The current state of the opened file (to notice changes during reading).
    int examine(NodeInfo& info) const;
    bool isOpen() const { return fd_ >= 0; }
    void close();

private:
    int fd_ = -1;
};

}  // namespace salvenda::platform
