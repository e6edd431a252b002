#pragma once
// Reading the entries of an archive written before: their compressed data as
// they lie, and their content, each checked against the CRC-32 and the sizes
// its central record gives. Used to copy an earlier archive's entries into a
// new archive or a version, and to give back what an archive holds.
//
// Reads go through a window of a few megabytes, so that entries lying one
// after another cost one read between them (a backup disk may be a USB disk
// that pays for every seek). A deflated entry small enough is inflated in
// one go by libdeflate (several times zlib's speed) and given whole to the
// content sink; larger ones go through zlib piece by piece, so that memory
// stays bounded whatever the entry's size.

#include "backup/archiveindex.h"
#include "backup/deflatepiece.h"
#include "platform/fileaccess.h"
#include "platform/systemerror.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace salvenda::backup {

class RawInflate;
struct WholeInflater;

// A file read at offsets through a window.
class WindowedFile {
public:
    static constexpr std::size_t kWindow = 8u << 20;

    platform::SystemError openFile(const std::string& path);
    std::uint64_t size() const { return size_; }
    // Reads `size` bytes at `offset`; false when the file ends before or the
    // system refuses.
    bool read(std::uint64_t offset, std::byte* out, std::size_t size);

private:
    platform::InputFile file_;
    std::uint64_t size_ = 0;
    std::vector<std::byte> window_;
    std::uint64_t start_ = 0;
    std::size_t held_ = 0;
};

// Where the data of `entry` begin, after its local header; false when no
// local header lies where the record says, or the data would run past
// `centralOffset` (where the central directory starts), or the entry is
// encrypted or compressed by a method other than stored or deflated.
bool entryDataOffset(WindowedFile& file, const CentralEntry& entry, std::uint64_t centralOffset,
                     std::uint64_t& dataOffset);

class ArchiveReader {
public:
    using Sink = std::function<void(const std::byte* data, std::size_t size)>;

    ArchiveReader();
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Opens the archive at `path` and reads its index. False when it cannot
    // be opened (`error` says why) or its index does not read whole.
    bool openArchive(const std::string& path, platform::SystemError& error);
    const ArchiveIndex& index() const { return index_; }
    const std::string& path() const { return path_; }

    // Reads the data of entry `i`: `compressed` is given them as they lie,
    // `content` inflated (either may be empty). True when they read whole
    // and agree with the record (sizes and CRC-32); the sinks may have been
    // given a part before a fault.
    bool readEntry(std::size_t i, const Sink& compressed, const Sink& content);
    // The content of entry `i` in memory (a small one: the version's list);
    // false when it fails as readEntry does or is larger than `most`.
    bool readContent(std::size_t i, std::string& text, std::size_t most = std::size_t(256) << 20);

    // Entries whose packed and unpacked sizes together stay within this many
    // bytes are inflated in one go; tests lower it.
    std::uint64_t wholeLimit = std::uint64_t(16) << 20;

private:
    std::string path_;
    ArchiveIndex index_;
    WindowedFile file_;
    bool readWhole(const CentralEntry& entry, std::uint64_t dataOffset, const Sink& compressed, const Sink& content);

    std::unique_ptr<RawInflate> inflater_;
    std::unique_ptr<WholeInflater> whole_;
    std::vector<std::byte> piece_;
    std::vector<std::byte> scratch_;
};

}  // namespace salvenda::backup
