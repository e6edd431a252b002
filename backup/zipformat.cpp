/*
 * Builds the bytes of a ZIP container in memory: a local header for each entry's data, central
 * directory records, and the records that end the archive. Fields are appended through one small
 * little-endian writer; nothing here touches a file or keeps state between calls. Both header
 * builders use the same date and timestamp helpers, so an entry's two copies agree on its time.
 * The archive writer puts a local header before the data, may rewrite it once sizes are known,
 * appends the central record when the entry is complete, and asks for the end records last.
 */
#include "backup/zipformat.h"

#include "platform/localtime.h"

#include <limits>

namespace salvenda::backup::zipformat {

namespace {

// In a 32-bit field this value means "look in the ZIP64 field", so a number equal to it needs
// ZIP64 too; hence the tests with >= rather than >.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
constexpr std::uint16_t kMadeByUnix = (3u << 8) | 63u;  // Unix, APPNOTE 6.3
constexpr std::uint16_t kNeedsDefault = 20;
constexpr std::uint16_t kNeedsZip64 = 45;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;
constexpr std::uint16_t kTagZip64 = 0x0001;
constexpr std::uint16_t kTagTimestamp = 0x5455;

// Appends to a vector it does not own, low byte first whatever the machine's byte order.
struct Out {
    std::vector<std::byte>& bytes;
    void u8(unsigned v) { bytes.push_back(static_cast<std::byte>(v & 0xFF)); }
    void u16(unsigned v)
    {
        u8(v);
        u8(v >> 8);
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void text(const std::string& s)
    {
        for (char c : s)
            u8(static_cast<unsigned char>(c));
    }
};

std::uint32_t clamp32(std::uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v); }

}  // namespace

const std::byte* findExtraField(const std::byte* extra, std::size_t length, std::uint16_t tag, std::size_t& size)
{
    const auto le16 = [](const std::byte* p) {
        return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8));
    };
    std::size_t pos = 0;
    // The check below keeps pos within length, so the unsigned subtraction cannot wrap. With a
    // 9-byte timestamp field followed by the 13-byte identity field, a search for the identity
    // steps from 0 to 9 and returns offset 13 with size 9. `size` is overwritten even when the
    // result is null.
    while (length - pos >= 4) {
        size = le16(extra + pos + 2);
        if (length - pos - 4 < size)
            return nullptr;
        if (le16(extra + pos) == tag)
            return extra + pos + 4;
        pos += 4 + size;
    }
    return nullptr;
}

std::uint32_t unixMode(EntryKind kind, std::uint32_t permissions)
{
    std::uint32_t type = 0100000;
    if (kind == EntryKind::Folder)
        type = 0040000;
    else if (kind == EntryKind::Link)
        type = 0120000;
    // The mask keeps stray type bits in `permissions` from mixing with the type: a file with 0644
    // gives 0100644.
    return type | (permissions & 07777);
}

std::uint8_t dosAttributes(std::uint32_t windowsAttributes)
{
    constexpr std::uint32_t kReadOnly = 0x01;
    constexpr std::uint32_t kHidden = 0x02;
    constexpr std::uint32_t kSystem = 0x04;
    return static_cast<std::uint8_t>(windowsAttributes & (kReadOnly | kHidden | kSystem));
}

bool timestampFits(std::int64_t mtime) { return mtime >= 0 && mtime <= std::numeric_limits<std::int32_t>::max(); }

// Must be answered before compression, since the local header's length is fixed by then, so it
// errs towards true: 4,294,500,000 bytes still fit 32 bits, but the allowance brings them to
// 4,295,089,766, over the limit.
bool mayNeedZip64(std::uint64_t size)
{
    // Stored deflate blocks add 5 bytes per 65,535, plus a few per chunk.
    return size + size / 8192 + 65536 >= kMax32;
}

void dosDateTime(std::int64_t mtime, std::uint16_t& date, std::uint16_t& time)
{
    platform::CalendarTime local;
    // A time that cannot be converted gets the same fallback as one before 1980.
    if (!platform::localCalendarTime(mtime, local) || local.year < 1980) {
        date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
        time = 0;
        return;
    }
    if (local.year > 2107) {  // beyond 2107 the field overflows
        date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    date = static_cast<std::uint16_t>(((local.year - 1980) << 9) | (local.month << 5) | local.day);
    // Seconds are stored in steps of two: 13:45:31 is kept as 13, 45 and 15, and reads back as
    // 13:45:30.
    time = static_cast<std::uint16_t>((local.hour << 11) | (local.minute << 5) | (local.second / 2));
}

// For a rewrite in place, name, zip64Local and mtime must be unchanged: they decide the length,
// and a longer header would run into the entry's data.
std::vector<std::byte> localHeader(const EntryRecord& e)
{
    std::vector<std::byte> bytes;
    bytes.reserve(30 + e.name.size() + 32);
    Out out {bytes};
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    dosDateTime(e.mtime, date, time);
    const bool stamp = timestampFits(e.mtime);
    // 20 is tag, length and two 8-byte sizes; 9 is tag, length, flag byte and 4-byte time. These
    // must match what is appended below.
    const unsigned extraLength = (e.zip64Local ? 20 : 0) + (stamp ? 9 : 0);

    out.u32(0x04034b50);
    out.u16(e.zip64Local ? kNeedsZip64 : kNeedsDefault);
    out.u16(e.utf8 ? kFlagUtf8 : 0);
    out.u16(e.method);
    out.u16(time);
    out.u16(date);
    out.u32(e.crc);
    // Without zip64Local the casts keep only the low 32 bits, so the flag has to be set beforehand
    // for sizes that may reach the limit.
    out.u32(e.zip64Local ? kMax32 : static_cast<std::uint32_t>(e.compressedSize));
    out.u32(e.zip64Local ? kMax32 : static_cast<std::uint32_t>(e.uncompressedSize));
    out.u16(static_cast<unsigned>(e.name.size()));
    out.u16(extraLength);
    out.text(e.name);
    if (e.zip64Local) {
        // In a local header both sizes are present (APPNOTE 4.5.3).
        out.u16(kTagZip64);
        out.u16(16);
        out.u64(e.uncompressedSize);
        out.u64(e.compressedSize);
    }
    if (stamp) {
        out.u16(kTagTimestamp);
        out.u16(5);
        out.u8(1);  // modification time present
        out.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(e.mtime)));
    }
    return bytes;
}

void appendCentralRecord(std::vector<std::byte>& bytes, const EntryRecord& e)
{
    Out out {bytes};
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    dosDateTime(e.mtime, date, time);
    const bool stamp = timestampFits(e.mtime);
    const bool bigUncompressed = e.uncompressedSize >= kMax32;
    const bool bigCompressed = e.compressedSize >= kMax32;
    const bool bigOffset = e.localOffset >= kMax32;
    // Each value that overflows adds 8 bytes. An entry with small sizes at offset 5,000,000,000
    // gets 8, and with timestamp and identity its extra fields total 12 + 9 + 13 = 34 bytes.
    const unsigned zip64Length = 8u * (bigUncompressed + bigCompressed + bigOffset);
    const bool zip64 = zip64Length > 0;
    const unsigned extraLength =
        (zip64 ? 4 + zip64Length : 0) + (stamp ? 9 : 0) + (e.hasIdentity ? 4u + kIdentitySize : 0u);
    const bool folder = !e.name.empty() && e.name.back() == '/';

    out.u32(0x02014b50);
    out.u16(kMadeByUnix);
    // zip64Local counts even when the final sizes turned out small, so both headers name the same
    // version.
    out.u16(zip64 || e.zip64Local ? kNeedsZip64 : kNeedsDefault);
    out.u16(e.utf8 ? kFlagUtf8 : 0);
    out.u16(e.method);
    out.u16(time);
    out.u16(date);
    out.u32(e.crc);
    out.u32(clamp32(e.compressedSize));
    out.u32(clamp32(e.uncompressedSize));
    out.u16(static_cast<unsigned>(e.name.size()));
    out.u16(extraLength);
    out.u16(0);  // comment length
    out.u16(0);  // disk number
    out.u16(0);  // internal attributes
    // Unix mode in the high half, MS-DOS attributes in the low byte; a folder with 0755 gives
    // 0x41ED0010.
    out.u32((e.unixMode << 16) | e.dosAttributes | (folder ? 0x10u : 0u));
    out.u32(clamp32(e.localOffset));
    out.text(e.name);
    if (zip64) {
        // Only the fields that overflowed, in this order (APPNOTE 4.5.3).
        out.u16(kTagZip64);
        out.u16(zip64Length);
        if (bigUncompressed)
            out.u64(e.uncompressedSize);
        if (bigCompressed)
            out.u64(e.compressedSize);
        if (bigOffset)
            out.u64(e.localOffset);
    }
    if (stamp) {
        out.u16(kTagTimestamp);
        out.u16(5);
        out.u8(1);
        out.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(e.mtime)));
    }
    if (e.hasIdentity) {
        out.u16(kTagIdentity);
        out.u16(kIdentitySize);
        out.u8(kIdentityVersion);
        out.u64(e.identity);
    }
}

std::vector<std::byte> endRecords(std::uint64_t count, std::uint64_t centralOffset, std::uint64_t centralSize,
                                  const std::string& comment)
{
    std::vector<std::byte> bytes;
    Out out {bytes};
    const bool zip64 = count >= kMax16 || centralOffset >= kMax32 || centralSize >= kMax32;
    if (zip64) {
        // The ZIP64 record is taken to start right where the directory ends, so the returned bytes
        // must directly follow it.
        const std::uint64_t recordOffset = centralOffset + centralSize;
        out.u32(0x06064b50);
        out.u64(44);  // size of the rest of this record
        out.u16(kMadeByUnix);
        out.u16(kNeedsZip64);
        out.u32(0);
        out.u32(0);
        out.u64(count);
        out.u64(count);
        out.u64(centralSize);
        out.u64(centralOffset);
        out.u32(0x07064b50);
        out.u32(0);
        out.u64(recordOffset);
        out.u32(1);
    }
    out.u32(0x06054b50);
    out.u16(0);
    out.u16(0);
    // The classic record is written in either case; its all-ones values send readers to the ZIP64
    // record.
    out.u16(count >= kMax16 ? kMax16 : static_cast<unsigned>(count));
    out.u16(count >= kMax16 ? kMax16 : static_cast<unsigned>(count));
    out.u32(clamp32(centralSize));
    out.u32(clamp32(centralOffset));
    const std::string text = comment.substr(0, kMax16);
    out.u16(static_cast<unsigned>(text.size()));
    out.text(text);
    return bytes;
}

}  // namespace salvenda::backup::zipformat
