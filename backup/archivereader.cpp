/*
 * Unpacks single entries of a ZIP archive, passing their compressed bytes and their content to
 * sinks while checking length and CRC against the central directory. openArchive has to succeed
 * first, since it fills the index and opens the file that readEntry works on. entryDataOffset then
 * finds the data, and the entry is either unpacked in one go with libdeflate (readWhole) or taken
 * in pieces, through zlib when deflated. File reads after the index go through WindowedFile, and
 * buffers and decompressors are kept from one entry to the next.
 */
#include "backup/archivereader.h"

#include "backup/deflatepiece.h"
#include "backup/rawinflate.h"
#include "backup/zipformat.h"

#include <libdeflate.h>

#include <algorithm>

namespace salvenda::backup {

// Emptying the window matters when the object is opened again: bytes held from the previous file
// would otherwise answer reads of the new one.
platform::SystemError WindowedFile::openFile(const std::string& path)
{
    platform::NodeInfo info;
    platform::SystemError error = file_.open(path, info);
    size_ = error ? 0 : info.size;
    start_ = 0;
    held_ = 0;
    return error;
}

// Reads all `size` bytes or fails. Small reads are served from a window that is refilled starting
// at the requested offset, so reads that move forward through the file share one system read.
bool WindowedFile::read(std::uint64_t offset, std::byte* out, std::size_t size)
{
    // Compared by subtraction, because offset + size could overflow for offsets taken from a
    // damaged archive.
    if (offset > size_ || size > size_ - offset)
        return false;
    platform::SystemError error;
    if (size > kWindow)
        return file_.readAt(out, size, offset, error) == static_cast<std::int64_t>(size);
    // With 500 bytes held from offset 1000, a read of 400 at 1200 ends at 1600, past 1500, and
    // refills the window from 1200.
    if (offset < start_ || offset + size > start_ + held_) {
        if (window_.empty())
            window_.resize(kWindow);
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - offset));
        const std::int64_t n = file_.readAt(window_.data(), want, offset, error);
        start_ = offset;
        // After a failed read nothing is held, so the next call reads again instead of copying
        // stale bytes.
        held_ = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (held_ < size)
            return false;
    }
    std::copy_n(window_.data() + (offset - start_), size, out);
    return true;
}

// Finds where an entry's data starts and checks that it ends before the central directory. Entries
// that are incomplete, encrypted (flag bit 0) or packed with another method than stored or
// deflated are refused, as are stored ones whose two sizes differ.
bool entryDataOffset(WindowedFile& file, const CentralEntry& entry, std::uint64_t centralOffset,
                     std::uint64_t& dataOffset)
{
    constexpr std::uint32_t kLocalSignature = 0x04034b50;
    constexpr std::size_t kLocalSize = 30;
    const bool stored = entry.method == zipformat::kStored;
    if (!entry.complete || (entry.flags & 0x0001) != 0 || (!stored && entry.method != zipformat::kDeflated)
        || (stored && entry.compressedSize != entry.uncompressedSize) || entry.localOffset > centralOffset)
        return false;
    std::byte header[kLocalSize];
    if (!file.read(entry.localOffset, header, kLocalSize))
        return false;
    const auto le16 = [&](std::size_t at) {
        return std::to_integer<unsigned>(header[at]) | (std::to_integer<unsigned>(header[at + 1]) << 8);
    };
    if ((le16(0) | (le16(2) << 16)) != kLocalSignature)
        return false;
    // The name and extra field lengths come from the local header, as its extra field may differ
    // from the central record's. A header at 100 with a 10-byte name and 20 extra bytes puts the
    // data at 160.
    dataOffset = entry.localOffset + kLocalSize + le16(26) + le16(28);
    return dataOffset <= centralOffset && entry.compressedSize <= centralOffset - dataOffset;
}

// libdeflate's decompressor and the buffers of one entry in one go. The
// buffers are kept for the next entry while they stay small; a large
// entry's are given back once it is done.
struct WholeInflater {
    static constexpr std::size_t kKept = std::size_t(2) << 20;

    WholeInflater()
        : decompressor(libdeflate_alloc_decompressor())
    {
        if (!decompressor)
            throw std::bad_alloc();
    }
    ~WholeInflater() { libdeflate_free_decompressor(decompressor); }
    // A copy would free the same decompressor twice.
    WholeInflater(const WholeInflater&) = delete;
    WholeInflater& operator=(const WholeInflater&) = delete;

    void release()
    {
        for (ByteBuffer* buffer : {&input, &output}) {
            if (buffer->capacity > kKept)
                *buffer = ByteBuffer {};
        }
    }

    libdeflate_decompressor* decompressor;
    ByteBuffer input;
    ByteBuffer output;
};

// Defined here because destroying the owned WholeInflater needs its complete type.
ArchiveReader::ArchiveReader() = default;
ArchiveReader::~ArchiveReader() = default;

bool ArchiveReader::openArchive(const std::string& path, platform::SystemError& error)
{
    path_ = path;
    index_ = readArchiveIndex(path, error);
    if (!index_.readable)
        return false;
    error = file_.openFile(path);
    return !error;
}

// Sinks may be empty. In the piecewise path they receive data before the final length and CRC
// check, so what they got counts only once this returns true.
bool ArchiveReader::readEntry(std::size_t i, const Sink& compressed, const Sink& content)
{
    constexpr std::size_t kPiece = 1u << 20;
    if (i >= index_.entries.size())
        return false;
    const CentralEntry& entry = index_.entries[i];
    std::uint64_t dataOffset = 0;
    if (!entryDataOffset(file_, entry, index_.centralOffset, dataOffset))
        return false;
    const bool stored = entry.method == zipformat::kStored;
    if (!stored && entry.compressedSize + entry.uncompressedSize <= wholeLimit)
        return readWhole(entry, dataOffset, compressed, content);
    z_stream* z = nullptr;
    if (!stored) {
        // The zlib state is reused; the reset clears what the previous entry left, even one that
        // failed halfway.
        if (!inflater_)
            inflater_ = std::make_unique<RawInflate>();
        else
            inflater_->reset();
        z = &**inflater_;
        scratch_.resize(kPiece);
    }
    piece_.resize(kPiece);
    std::uint64_t done = 0;
    std::uint64_t made = 0;
    std::uint32_t crc = 0;
    // Stored data has no end marker, so it counts as ended from the start. A deflated entry of 0
    // compressed bytes skips the loop and fails, since its stream never ended.
    bool ended = stored;
    while (done < entry.compressedSize) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressedSize - done, kPiece));
        if (!file_.read(dataOffset + done, piece_.data(), want))
            return false;
        done += want;
        if (compressed)
            compressed(piece_.data(), want);
        if (stored) {
            crc = crc32Of(piece_.data(), want, crc);
            made += want;
            if (content)
                content(piece_.data(), want);
            continue;
        }
        if (ended)
            return false;  // data after the end of the stream
        z->next_in = reinterpret_cast<Bytef*>(piece_.data());
        z->avail_in = static_cast<uInt>(want);
        // Until the piece is used up and inflate has nothing more to give
        // (a full output buffer may leave some behind).
        for (;;) {
            z->next_out = reinterpret_cast<Bytef*>(scratch_.data());
            z->avail_out = static_cast<uInt>(scratch_.size());
            const int status = inflate(z, Z_NO_FLUSH);
            const std::size_t n = scratch_.size() - z->avail_out;
            made += n;
            // Checked before the content is passed on, so a sink never gets more than the record's
            // size.
            if (made > entry.uncompressedSize)
                return false;
            crc = crc32Of(scratch_.data(), n, crc);
            if (content && n > 0)
                content(scratch_.data(), n);
            ended = status == Z_STREAM_END;
            // Z_BUF_ERROR with no input left is no failure: the round before filled the output
            // buffer exactly and nothing was pending.
            if (ended || (status == Z_BUF_ERROR && z->avail_in == 0))
                break;
            if (status != Z_OK)
                return false;
            if (z->avail_in == 0 && z->avail_out != 0)
                break;
        }
        // The stream ended inside this piece and bytes follow it.
        if (z->avail_in != 0)
            return false;
    }
    return ended && made == entry.uncompressedSize && crc == entry.crc;
}

bool ArchiveReader::readWhole(const CentralEntry& entry, std::uint64_t dataOffset, const Sink& compressed,
                              const Sink& content)
{
    if (!whole_)
        whole_ = std::make_unique<WholeInflater>();
    WholeInflater& whole = *whole_;
    // Given back on every way out, a sink's exception included.
    struct Release {
        WholeInflater& whole;
        ~Release() { whole.release(); }
    } release {whole};
    const auto packed = static_cast<std::size_t>(entry.compressedSize);
    const auto unpacked = static_cast<std::size_t>(entry.uncompressedSize);
    // At least one byte is asked for, as an empty entry unpacks to 0 bytes.
    whole.input.reserve(std::max<std::size_t>(packed, 1));
    whole.output.reserve(std::max<std::size_t>(unpacked, 1));
    if (!file_.read(dataOffset, whole.input.data.get(), packed))
        return false;
    if (compressed)
        compressed(whole.input.data.get(), packed);
    std::size_t usedIn = 0;
    std::size_t madeOut = 0;
    // Because madeOut is passed, libdeflate reports success for output shorter than `unpacked`
    // too, so the length has to be compared below.
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        whole.decompressor, whole.input.data.get(), packed, whole.output.data.get(), unpacked, &usedIn, &madeOut);
    // Data after the end of the stream, or a stream that wants more room
    // than the record says, fail as they do piece by piece.
    if (result != LIBDEFLATE_SUCCESS || usedIn != packed || madeOut != unpacked
        || crc32Of(whole.output.data.get(), madeOut) != entry.crc)
        return false;
    // Unlike the piecewise path, content is passed on only after the checks.
    if (content && madeOut > 0)
        content(whole.output.data.get(), madeOut);
    return true;
}

// The recorded size is checked before memory is reserved, and readEntry refuses content beyond
// that size, so `text` stays within `most`. After a failure it may hold part of the content.
bool ArchiveReader::readContent(std::size_t i, std::string& text, std::size_t most)
{
    text.clear();
    if (i >= index_.entries.size() || index_.entries[i].uncompressedSize > most)
        return false;
    text.reserve(static_cast<std::size_t>(index_.entries[i].uncompressedSize));
    return readEntry(i, {}, [&text](const std::byte* data, std::size_t size) {
        text.append(reinterpret_cast<const char*>(data), size);
    });
}

}  // namespace salvenda::backup
