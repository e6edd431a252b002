/*
 * Parses the tail and central directory of a ZIP archive into an index without touching entry
 * data. readArchiveIndex finds the end record, swaps in the ZIP64 values where needed, then loads
 * the whole directory and walks it record by record, with the extra-field helpers completing each
 * entry. The index is marked readable only after the last record ends exactly at the directory's
 * end. entriesLaidOut works on that finished index alone and reads nothing from the file.
 */
#include "backup/archiveindex.h"

#include "backup/zipformat.h"
#include "platform/fileaccess.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace salvenda::backup {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;  // a local header's fixed part
// A central directory larger than this is not read (some four million
// entries): the archive is then taken as unreadable.
constexpr std::uint64_t kMaxCentral = std::uint64_t(512) << 20;

std::uint16_t le16(const std::byte* p)
{
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8));
}
// The halves are widened before the shift: a 16-bit value promotes to signed int, where moving a
// set top bit up by 16 would not fit.
std::uint32_t le32(const std::byte* p) { return le16(p) | (std::uint32_t(le16(p + 2)) << 16); }
std::uint64_t le64(const std::byte* p) { return le32(p) | (std::uint64_t(le32(p + 4)) << 32); }

// The ZIP64 extra field of a central record fills in, in this order, the
// fields that hold 0xFFFFFFFF (APPNOTE 4.5.3).
bool readZip64Fields(const std::byte* extra, std::size_t length, CentralEntry& entry, bool bigUncompressed,
                     bool bigCompressed, bool bigOffset)
{
    constexpr std::uint16_t kTagZip64 = 0x0001;
    std::size_t size = 0;
    const std::byte* field = zipformat::findExtraField(extra, length, kTagZip64, size);
    // The three flags add up as 0 or 1. With the compressed size and the offset both saturated, 16
    // bytes are needed and the compressed size comes first, since absent fields take no room.
    const std::size_t needed = 8u * (bigUncompressed + bigCompressed + bigOffset);
    if (!field || size < needed)
        return false;
    if (bigUncompressed) {
        entry.uncompressedSize = le64(field);
        field += 8;
    }
    if (bigCompressed) {
        entry.compressedSize = le64(field);
        field += 8;
    }
    if (bigOffset)
        entry.localOffset = le64(field);
    return true;
}

// Our identity field, when the record's extra data carry it whole.
void readIdentity(const std::byte* extra, std::size_t length, CentralEntry& entry)
{
    std::size_t size = 0;
    const std::byte* field = zipformat::findExtraField(extra, length, zipformat::kTagIdentity, size);
    // The size must match exactly, and the leading version byte must be the known one. Otherwise
    // the entry is left as it was, without an identity.
    if (field && size == zipformat::kIdentitySize
        && std::to_integer<unsigned>(field[0]) == zipformat::kIdentityVersion) {
        entry.hasIdentity = true;
        entry.identity = le64(field + 1);
    }
}

// The extended timestamp field's modification time, when the record carries it.
void readUnixTime(const std::byte* extra, std::size_t length, CentralEntry& entry)
{
    constexpr std::uint16_t kTagTimestamp = 0x5455;
    std::size_t size = 0;
    const std::byte* field = zipformat::findExtraField(extra, length, kTagTimestamp, size);
    // Bit 0 of the flag byte says a modification time follows, so at least 1 + 4 bytes are needed.
    if (field && size >= 5 && (std::to_integer<unsigned>(field[0]) & 1) != 0) {
        entry.hasUnixTime = true;
        // The time is signed: 0xFFFFFFFF becomes -1, one second before the 1970 epoch.
        entry.unixTime = static_cast<std::int32_t>(le32(field + 1));
    }
}

// Resizes the buffer to the request and succeeds only if every byte arrived, so a short read at
// the end of the file counts as failure too.
bool readExactly(platform::InputFile& file, std::vector<std::byte>& buffer, std::uint64_t offset, std::size_t size,
                 platform::SystemError& error)
{
    buffer.resize(size);
    const std::int64_t n = file.readAt(buffer.data(), size, offset, error);
    return n == static_cast<std::int64_t>(size);
}

}  // namespace

ArchiveIndex readArchiveIndex(const std::string& path, platform::SystemError& error)
{
    ArchiveIndex index;
    platform::InputFile file;
    platform::NodeInfo info;
    if ((error = file.open(path, info)))
        return index;
    const std::uint64_t size = info.size;
    // The file has opened, so a file too short for an end record comes back as an unreadable index
    // with no system error. This also keeps the subtractions below from wrapping.
    if (size < kEndSize)
        return index;

    // The end record lies in the last 22 + 65,535 bytes; the one whose
    // comment reaches exactly to the end of the file is the archive's.
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + 0xFFFF));
    const std::uint64_t tailStart = size - tailSize;
    std::vector<std::byte> tail;
    if (!readExactly(file, tail, tailStart, tailSize, error))
        return index;
    // One past the last possible position, because the loop condition decrements before the body
    // runs. In a 22-byte file it starts at 1 and tests only position 0.
    std::size_t at = tailSize - kEndSize + 1;
    bool found = false;
    while (at-- > 0) {
        if (le32(tail.data() + at) == kEndSignature && at + kEndSize + le16(tail.data() + at + 20) == tailSize) {
            found = true;
            break;
        }
    }
    if (!found)
        return index;
    const std::byte* end = tail.data() + at;
    const std::uint64_t endOffset = tailStart + at;
    index.comment.assign(reinterpret_cast<const char*>(end + kEndSize), le16(end + 20));
    std::uint64_t count = le16(end + 10);
    std::uint64_t centralSize = le32(end + 12);
    std::uint64_t centralOffset = le32(end + 16);

    // One saturated field is enough to switch to the ZIP64 record, and all three values are then
    // taken from it. Its locator must sit directly before the end record.
    if (count == 0xFFFF || centralSize == 0xFFFFFFFFu || centralOffset == 0xFFFFFFFFu) {
        std::vector<std::byte> record;
        if (endOffset < kLocatorSize || !readExactly(file, record, endOffset - kLocatorSize, kLocatorSize, error)
            || le32(record.data()) != kZip64LocatorSignature)
            return index;
        const std::uint64_t zip64End = le64(record.data() + 8);
        if (zip64End > endOffset || !readExactly(file, record, zip64End, kZip64EndSize, error)
            || le32(record.data()) != kZip64EndSignature)
            return index;
        count = le64(record.data() + 32);
        centralSize = le64(record.data() + 40);
        centralOffset = le64(record.data() + 48);
    }
    // The offset is tested before it is subtracted, so the difference cannot wrap. Bounding the
    // count by 46 bytes per record, at most 100 for 4,600 bytes, keeps a false count from driving
    // the reserves below.
    if (centralSize > kMaxCentral || centralOffset > endOffset || centralSize > endOffset - centralOffset
        || count > centralSize / kCentralSize)
        return index;

    std::vector<std::byte> central;
    if (!readExactly(file, central, centralOffset, static_cast<std::size_t>(centralSize), error))
        return index;
    std::size_t pos = 0;
    index.names.reserve(static_cast<std::size_t>(count));
    index.entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        // Each record is checked to fit before pos moves past it, so this subtraction cannot wrap.
        if (central.size() - pos < kCentralSize || le32(central.data() + pos) != kCentralSignature)
            return {};
        const std::size_t nameLength = le16(central.data() + pos + 28);
        const std::size_t extraLength = le16(central.data() + pos + 30);
        const std::size_t commentLength = le16(central.data() + pos + 32);
        const std::size_t recordSize = kCentralSize + nameLength + extraLength + commentLength;
        if (central.size() - pos < recordSize)
            return {};
        const std::byte* record = central.data() + pos;
        index.names.emplace_back(reinterpret_cast<const char*>(record + kCentralSize), nameLength);
        CentralEntry entry;
        entry.madeBy = le16(record + 4);
        entry.flags = le16(record + 8);
        entry.dosTime = le16(record + 12);
        entry.dosDate = le16(record + 14);
        entry.externalAttributes = le32(record + 38);
        entry.method = le16(record + 10);
        entry.crc = le32(record + 16);
        entry.compressedSize = le32(record + 20);
        entry.uncompressedSize = le32(record + 24);
        entry.localOffset = le32(record + 42);
        // Noted before readZip64Fields overwrites the values they are derived from.
        const bool bigCompressed = entry.compressedSize == 0xFFFFFFFFu;
        const bool bigUncompressed = entry.uncompressedSize == 0xFFFFFFFFu;
        const bool bigOffset = entry.localOffset == 0xFFFFFFFFu;
        // A missing or short ZIP64 field does not stop the walk: the entry stays listed but
        // incomplete, and entriesLaidOut refuses it.
        if (bigCompressed || bigUncompressed || bigOffset)
            entry.complete = readZip64Fields(record + kCentralSize + nameLength, extraLength, entry, bigUncompressed,
                                             bigCompressed, bigOffset);
        entry.nameLength = static_cast<std::uint16_t>(nameLength);
        readIdentity(record + kCentralSize + nameLength, extraLength, entry);
        readUnixTime(record + kCentralSize + nameLength, extraLength, entry);
        index.entries.push_back(entry);
        pos += recordSize;
    }
    // Bytes left over mean the count and the directory size disagree, so the whole index is
    // dropped.
    if (pos != central.size())
        return {};
    index.centralOffset = centralOffset;
    index.readable = true;
    return index;
}

// Tells whether the entries fit before the central directory without overlapping, by central
// records alone. Gaps are accepted, as a local extra field or data descriptor may fill them.
bool entriesLaidOut(const ArchiveIndex& index)
{
    if (!index.readable)
        return false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // (start, least end)
    spans.reserve(index.entries.size());
    for (const CentralEntry& entry : index.entries) {
        if (!entry.complete || entry.localOffset > index.centralOffset)
            return false;
        const std::uint64_t least = kLocalSize + entry.nameLength + entry.compressedSize;
        if (least > index.centralOffset - entry.localOffset)
            return false;
        spans.emplace_back(entry.localOffset, entry.localOffset + least);
    }
    // Directory order need not be file order. Once sorted by start, comparing neighbours suffices:
    // an entry at 0 with a 5-byte name and 100 packed bytes ends at 135 at the earliest, so the
    // next may start at 135 but not at 134.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i - 1].second > spans[i].first)
            return false;
    }
    return true;
}

}  // namespace salvenda::backup
