#pragma once
// Reading a ZIP archive back whole before it is trusted: the end records and
// the central directory (readArchiveIndex), every local header against its
// central record (name, flags, method, CRC, sizes), where each entry lies
// (the entries follow one another from the start of the file up to the
// central directory, as the writer lays them out), and every entry's data,
// inflated and its CRC computed. The writer runs it on a new archive before
// the archive replaces the previous one.
//
// Entries are shared out to several threads. Small deflated entries are
// inflated in one go with libdeflate; larger ones (a big file is one deflate
// stream of any size) go through zlib's inflate piece by piece, so memory
// stays bounded by `wholeLimit` per thread whatever the entry sizes. There, a
// block that opens as the writer's runs of zeros open (the holes of a sparse
// file, deflatepiece.h) can only yield zeros: its symbols are counted and the
// CRC of the zeros joined, without inflating gigabytes of zeros.

#include "platform/systemerror.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace salvenda::backup {

enum class ArchiveFaultKind {
    Unreadable,  // the archive could not be read (the error says why)
    CentralDirectory,  // the end records or the central directory are damaged
    Placement,  // an entry does not lie where the central directory and its neighbours say
    LocalHeader,  // no local header where the central directory points
    HeaderMismatch,  // the local header disagrees with the central record (see field)
    Method,  // a compression method other than stored or deflated
    Data,  // the deflate data are damaged or end too early or too late
    Size,  // the data unpack to another size than the headers say
    Crc,  // the data's CRC is not the headers' CRC
};

// Which field of a local header disagrees with the central record.
enum class HeaderField { None, Name, Flags, Method, Crc, CompressedSize, UncompressedSize };

struct ArchiveFault {
    ArchiveFaultKind kind = ArchiveFaultKind::CentralDirectory;
    HeaderField field = HeaderField::None;
    std::string entry;  // the entry's name; empty when the fault is the archive's
    platform::SystemError error;  // what the system said, for Unreadable
};

struct CheckOptions {
    unsigned threads = 0;  // 0: one per core
    // A deflated entry whose packed and unpacked sizes together stay within
    // this many bytes is inflated in one go; larger ones piece by piece.
    std::size_t wholeLimit = std::size_t(32) << 20;
    const std::atomic<bool>* cancel = nullptr;  // checked between pieces
    // Only the end records, the central directory, the local headers and
    // where the entries lie, no data: one small read per entry, cheap
    // enough for every archive kept as it is.
    bool headersOnly = false;
};

struct ArchiveCheck {
    std::optional<ArchiveFault> fault;  // the first fault found (in central directory order)
    bool cancelled = false;
    std::uint64_t entries = 0;  // entries in the central directory
    std::string comment;  // the archive comment

    bool ok() const { return !fault && !cancelled; }
};

// Reads the archive at `path` back and checks it as above.
ArchiveCheck checkArchive(const std::string& path, const CheckOptions& options = {});

// The fault in a few English words, for logs and tests.
std::string describeFault(const ArchiveFault& fault);

}  // namespace salvenda::backup
