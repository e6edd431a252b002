#pragma once
// The ZIP container, written by us. No library on Debian takes deflate data
// that was compressed beforehand by parallel workers and writes it into an
// archive in order (minizip and libzip compress themselves, one entry at a
// time; libarchive's zip writer does too), so this file keeps the container
// small: local headers, central directory records and the end records, with
// ZIP64 where a size, an offset or the entry count needs it, the UTF-8 name
// flag, Unix permissions and the extended timestamp field. Compression and
// CRC stay with libdeflate and zlib.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace salvenda::backup::zipformat {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// Our own extra field, in central directory records only: the identity of
// the file an entry was packed from (fingerprint.h, entryIdentity), so that
// the next archive of the folder can copy the entry's compressed data as
// they are when the file did not change. Header ID 0x5653 ("SV"), not among
// the IDs APPNOTE 4.5.2 and 4.6 register nor used by Info-ZIP, 7-Zip,
// libarchive or Python; readers skip extra fields they do not know. Data:
// one byte, the field's version (1), then the identity, 8 bytes, low end
// first. Local headers never carry it.
constexpr std::uint16_t kTagIdentity = 0x5653;
constexpr std::uint8_t kIdentityVersion = 1;
constexpr std::uint16_t kIdentitySize = 9;

struct EntryRecord {
    std::string name;  // relative, '/'-separated; folders end with '/'
    bool utf8 = true;  // name is valid UTF-8 (sets general purpose bit 11)
    std::uint16_t method = kStored;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localOffset = 0;  // where the local header starts
    std::uint32_t unixMode = 0;  // the Unix mode: file type and permission bits (see unixMode())
    std::uint8_t dosAttributes = 0;  // the MS-DOS attributes (see dosAttributes()); folders get theirs anyway
    std::int64_t mtime = 0;  // seconds since the epoch
    bool zip64Local = false;  // the local header carries a ZIP64 field
    bool hasIdentity = false;  // the central record carries kTagIdentity
    std::uint64_t identity = 0;
};

// The data of the first extra field tagged `tag` in a record's extra bytes,
// and its size; null when there is none or the fields run past `length`.
const std::byte* findExtraField(const std::byte* extra, std::size_t length, std::uint16_t tag, std::size_t& size);

enum class EntryKind { File, Folder, Link };

// The Unix mode an entry's external attributes carry, as Unix readers take
// it: the file type in Unix's numbers (a regular file 0100000, a folder
// 0040000, a link 0120000) and the 12 permission bits.
std::uint32_t unixMode(EntryKind kind, std::uint32_t permissions);

// The MS-DOS attributes an entry's external attributes carry in their low
// byte beside the Unix mode, as Windows' own ZIP writer and 7-Zip write them:
// read-only, hidden and system, taken from Windows' file attributes (the
// same numbers). Systems without them give 0, and the byte stays as Info-ZIP
// writes it on Unix (only the folder bit).
std::uint8_t dosAttributes(std::uint32_t windowsAttributes);

// True when a file of `size` bytes may need ZIP64 sizes once compressed
// (stored deflate blocks add a little to incompressible data).
bool mayNeedZip64(std::uint64_t size);

// The local file header with the record's current sizes and CRC. Its length
// depends only on the name and zip64Local, so it can be rewritten in place
// once the sizes are known.
std::vector<std::byte> localHeader(const EntryRecord& entry);

// Appends the central directory record of `entry` to `out`.
void appendCentralRecord(std::vector<std::byte>& out, const EntryRecord& entry);

// The records that end the archive (ZIP64 end record and locator when
// needed, then the classic end record with the archive comment, at most
// 65,535 bytes; a longer one is cut).
std::vector<std::byte> endRecords(std::uint64_t entryCount, std::uint64_t centralOffset, std::uint64_t centralSize,
                                  const std::string& comment = {});

// Whether the extended timestamp field can hold `mtime` so that every reader
// gives it back: readers differ on times before 1970 (signed or not) and
// after 2038, so only 0 to 2^31 - 1 is written; otherwise the DOS time
// stands alone.
bool timestampFits(std::int64_t mtime);

// MS-DOS date and time (local time) as stored in the headers; times before
// 1980 become 1980-01-01 00:00.
void dosDateTime(std::int64_t mtime, std::uint16_t& date, std::uint16_t& time);

}  // namespace salvenda::backup::zipformat
