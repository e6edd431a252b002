#include "backup/archivecheck.h"

#include "backup/archiveindex.h"
#include "backup/deflatepiece.h"
#include "backup/rawinflate.h"
#include "backup/zipformat.h"
#include "platform/fileaccess.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace salvenda::backup {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kTagZip64 = 0x0001;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
// Read size for stored data and for the pieces of a large deflate stream.
constexpr std::size_t kPiece = std::size_t(256) << 10;

std::uint16_t le16(const std::byte* p)
{
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8));
}
std::uint32_t le32(const std::byte* p) { return le16(p) | (std::uint32_t(le16(p + 2)) << 16); }
std::uint64_t le64(const std::byte* p) { return le32(p) | (std::uint64_t(le32(p + 4)) << 32); }

std::uint32_t crcOf(std::uint32_t crc, const std::byte* data, std::size_t size)
{
    return libdeflate_crc32(crc, data, size);
}

// Thrown inside one entry's check; caught by the thread that checks it.
struct Fault {
    explicit Fault(ArchiveFaultKind k, HeaderField f = HeaderField::None, platform::SystemError e = {})
        : kind(k)
        , field(f)
        , error(std::move(e))
    { }
    ArchiveFaultKind kind;
    HeaderField field;
    platform::SystemError error;
};

ArchiveFault archiveFault(ArchiveFaultKind kind, std::string entry = {}, HeaderField field = HeaderField::None,
                          platform::SystemError error = {})
{
    ArchiveFault fault;
    fault.kind = kind;
    fault.field = field;
    fault.entry = std::move(entry);
    fault.error = std::move(error);
    return fault;
}

// Thrown when another thread found a fault or the check was cancelled: the
// entry is left half checked and says nothing.
struct Stopped { };

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One checking thread: its own handle on the archive and its own buffers.
class EntryChecker {
public:
    EntryChecker(const std::string& path, const CheckOptions& options, const std::atomic<bool>& stop)
        : options_(options)
        , stop_(stop)
        , decompressor_(libdeflate_alloc_decompressor())
    {
        if (!decompressor_)
            throw std::bad_alloc();
        platform::NodeInfo info;
        if (platform::SystemError error = file_.open(path, info))
            throw Fault(ArchiveFaultKind::Unreadable, HeaderField::None, std::move(error));
    }

    // Checks one entry; returns where its data end.
    std::uint64_t check(const std::string& name, const CentralEntry& entry, std::uint64_t centralOffset)
    {
        if (!entry.complete)
            throw Fault(ArchiveFaultKind::CentralDirectory);
        if (entry.localOffset > centralOffset || centralOffset - entry.localOffset < kLocalSize)
            throw Fault(ArchiveFaultKind::Placement);
        std::byte header[kLocalSize];
        readAt(header, kLocalSize, entry.localOffset, ArchiveFaultKind::LocalHeader);
        if (le32(header) != kLocalSignature)
            throw Fault(ArchiveFaultKind::LocalHeader);
        const std::size_t nameLength = le16(header + 26);
        const std::size_t extraLength = le16(header + 28);
        const std::uint64_t dataOffset = entry.localOffset + kLocalSize + nameLength + extraLength;
        if (dataOffset > centralOffset)
            throw Fault(ArchiveFaultKind::Placement);
        std::vector<std::byte> rest(nameLength + extraLength);
        readAt(rest.data(), rest.size(), entry.localOffset + kLocalSize, ArchiveFaultKind::LocalHeader);

        std::uint64_t compressed = le32(header + 18);
        std::uint64_t uncompressed = le32(header + 22);
        if (compressed == kMax32 && uncompressed == kMax32)
            readLocalZip64(rest.data() + nameLength, extraLength, compressed, uncompressed);
        const auto mismatch = [](HeaderField field) { return Fault(ArchiveFaultKind::HeaderMismatch, field); };
        if (nameLength != name.size() || !std::equal(name.begin(), name.end(), rest.begin(), [](char c, std::byte b) {
                return static_cast<unsigned char>(c) == std::to_integer<unsigned>(b);
            }))
            throw mismatch(HeaderField::Name);
        if (le16(header + 6) != entry.flags)
            throw mismatch(HeaderField::Flags);
        if (le16(header + 8) != entry.method)
            throw mismatch(HeaderField::Method);
        if (le32(header + 14) != entry.crc)
            throw mismatch(HeaderField::Crc);
        if (compressed != entry.compressedSize)
            throw mismatch(HeaderField::CompressedSize);
        if (uncompressed != entry.uncompressedSize)
            throw mismatch(HeaderField::UncompressedSize);
        if (entry.compressedSize > centralOffset - dataOffset)
            throw Fault(ArchiveFaultKind::Placement);
        if (options_.headersOnly)
            return dataOffset + entry.compressedSize;

        std::uint32_t crc = 0;
        if (entry.method == 0) {
            if (entry.compressedSize != entry.uncompressedSize)
                throw Fault(ArchiveFaultKind::Size);
            crc = storedCrc(dataOffset, entry.compressedSize);
        } else if (entry.method == 8) {
            if (entry.compressedSize + entry.uncompressedSize <= options_.wholeLimit)
                crc = inflateWhole(dataOffset, entry);
            else
                crc = inflatePieces(dataOffset, entry);
        } else {
            throw Fault(ArchiveFaultKind::Method);
        }
        if (crc != entry.crc)
            throw Fault(ArchiveFaultKind::Crc);
        return dataOffset + entry.compressedSize;
    }

private:
    void stopIfAsked() const
    {
        if (stop_.load(std::memory_order_relaxed))
            throw Stopped {};
    }

    void readAt(std::byte* buffer, std::size_t size, std::uint64_t offset, ArchiveFaultKind shortKind)
    {
        platform::SystemError error;
        const std::int64_t n = file_.readAt(buffer, size, offset, error);
        if (n < 0)
            throw Fault(ArchiveFaultKind::Unreadable, HeaderField::None, std::move(error));
        if (static_cast<std::size_t>(n) != size)
            throw Fault(shortKind);
    }

    static void readLocalZip64(const std::byte* extra, std::size_t length, std::uint64_t& compressed,
                               std::uint64_t& uncompressed)
    {
        // In a local header both sizes are present, uncompressed first.
        std::size_t size = 0;
        if (const std::byte* field = zipformat::findExtraField(extra, length, kTagZip64, size); field && size >= 16) {
            uncompressed = le64(field);
            compressed = le64(field + 8);
            return;
        }
        throw Fault(ArchiveFaultKind::LocalHeader);
    }

    std::uint32_t storedCrc(std::uint64_t offset, std::uint64_t size)
    {
        input_.reserve(kPiece);
        std::uint32_t crc = 0;
        for (std::uint64_t done = 0; done < size;) {
            stopIfAsked();
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kPiece));
            readAt(input_.data.get(), want, offset + done, ArchiveFaultKind::Placement);
            crc = crcOf(crc, input_.data.get(), want);
            done += want;
        }
        return crc;
    }

    std::uint32_t inflateWhole(std::uint64_t offset, const CentralEntry& entry)
    {
        const auto packed = static_cast<std::size_t>(entry.compressedSize);
        const auto unpacked = static_cast<std::size_t>(entry.uncompressedSize);
        input_.reserve(packed);
        output_.reserve(unpacked);
        readAt(input_.data.get(), packed, offset, ArchiveFaultKind::Placement);
        std::size_t usedIn = 0;
        std::size_t madeOut = 0;
        const libdeflate_result result = libdeflate_deflate_decompress_ex(
            decompressor_.get(), input_.data.get(), packed, output_.data.get(), unpacked, &usedIn, &madeOut);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
            throw Fault(ArchiveFaultKind::Size);
        if (result != LIBDEFLATE_SUCCESS || usedIn != packed)
            throw Fault(ArchiveFaultKind::Data);
        if (madeOut != unpacked)
            throw Fault(ArchiveFaultKind::Size);
        return crcOf(0, output_.data.get(), madeOut);
    }

    std::uint32_t inflatePieces(std::uint64_t offset, const CentralEntry& entry)
    {
        if (!inflater_)
            inflater_ = std::make_unique<RawInflate>();
        else
            inflater_->reset();
        z_stream& z = **inflater_;
        input_.reserve(kPiece);
        output_.reserve(kPiece);
        std::uint64_t read = 0;
        std::uint64_t made = 0;
        std::uint32_t crc = 0;
        int status = Z_OK;
        bool outputFull = false;  // inflate may hold more output without more input
        bool blockStart = true;  // at the start of a block, on a byte boundary
        bool lastBlockDone = false;
        z.next_in = reinterpret_cast<Bytef*>(input_.data.get());
        z.avail_in = 0;
        while (status != Z_STREAM_END) {
            stopIfAsked();
            if (blockStart) {
                // A run of zeros (a hole of a sparse file) is counted, not
                // inflated: gigabytes of zeros would cost seconds each.
                blockStart = false;
                ZeroRun run = passZeroRun(z, offset, entry.compressedSize, read);
                if (run.zeros > 0) {
                    made += run.zeros;
                    if (made > entry.uncompressedSize)
                        throw Fault(ArchiveFaultKind::Size);
                    crc = crc32Join(crc, crc32OfZeros(run.zeros), run.zeros);
                    outputFull = false;
                    if (run.ended) {
                        status = Z_STREAM_END;
                        break;
                    }
                    blockStart = run.aligned;
                    continue;
                }
            }
            if (z.avail_in == 0 && read == entry.compressedSize && !outputFull && !lastBlockDone)
                throw Fault(ArchiveFaultKind::Data);  // the stream does not end
            if (z.avail_in == 0 && read < entry.compressedSize) {
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressedSize - read, kPiece));
                readAt(input_.data.get(), want, offset + read, ArchiveFaultKind::Placement);
                read += want;
                z.next_in = reinterpret_cast<Bytef*>(input_.data.get());
                z.avail_in = static_cast<uInt>(want);
            }
            z.next_out = reinterpret_cast<Bytef*>(output_.data.get());
            z.avail_out = static_cast<uInt>(kPiece);
            // Z_BLOCK: inflate stops at the end of each block, where a run of
            // zeros may begin.
            status = inflate(&z, Z_BLOCK);
            if (status != Z_OK && status != Z_STREAM_END)
                throw Fault(ArchiveFaultKind::Data);
            const std::size_t n = kPiece - z.avail_out;
            outputFull = z.avail_out == 0;
            made += n;
            if (made > entry.uncompressedSize)
                throw Fault(ArchiveFaultKind::Size);
            crc = crcOf(crc, output_.data.get(), n);
            // At the end of a block inflate stops; after the last one it
            // ends the stream on the next call, without more input.
            const bool blockEnd = status == Z_OK && (z.data_type & 128);
            lastBlockDone = blockEnd && (z.data_type & 64);
            blockStart = blockEnd && !lastBlockDone && (z.data_type & 7) == 0;
        }
        if (z.avail_in != 0 || read != entry.compressedSize)
            throw Fault(ArchiveFaultKind::Data);  // bytes after the stream's end
        if (made != entry.uncompressedSize)
            throw Fault(ArchiveFaultKind::Size);
        return crc;
    }

    // Makes at least `want` bytes of the entry's data ready in z's input,
    // fewer only where the data end.
    void topUp(z_stream& z, std::uint64_t offset, std::uint64_t compressedSize, std::uint64_t& read, std::size_t want)
    {
        if (z.avail_in >= want || read == compressedSize)
            return;
        std::byte* base = input_.data.get();
        if (z.avail_in > 0)
            std::memmove(base, z.next_in, z.avail_in);
        const std::size_t more =
            static_cast<std::size_t>(std::min<std::uint64_t>(compressedSize - read, kPiece - z.avail_in));
        readAt(base + z.avail_in, more, offset + read, ArchiveFaultKind::Placement);
        read += more;
        z.next_in = reinterpret_cast<Bytef*>(base);
        z.avail_in += static_cast<uInt>(more);
    }

    struct ZeroRun {
        std::uint64_t zeros = 0;  // 0: no zero run here, nothing taken
        bool ended = false;  // its block was the stream's last
        bool aligned = false;  // the next block starts on a byte boundary
    };

    // At the start of a block on a byte boundary: when the block opens the
    // way every zero run opens (deflatepiece.h), it can only yield zeros, and
    // its symbols are read here (a match, a literal zero or the end of the
    // block, two bits each; a byte of zero bits is four matches of 258) and
    // counted. inflate takes over after it with the window it would have
    // had. Any other block is left to inflate, untouched.
    ZeroRun passZeroRun(z_stream& z, std::uint64_t offset, std::uint64_t compressedSize, std::uint64_t& read)
    {
        const ZeroRunOpening& opening = zeroRunOpening();
        const std::size_t openingBytes = (opening.bits + 7) / 8;
        topUp(z, offset, compressedSize, read, openingBytes);
        if (z.avail_in < openingBytes)
            return {};
        const auto bitOf = [](const auto* bytes, unsigned at) {
            return (static_cast<unsigned>(bytes[at / 8]) >> (at % 8)) & 1u;
        };
        const auto* in = reinterpret_cast<const unsigned char*>(z.next_in);
        for (unsigned at = 1; at < opening.bits; ++at) {  // all but the final mark
            if (bitOf(in, at) != bitOf(reinterpret_cast<const unsigned char*>(opening.bytes), at))
                return {};
        }
        const bool final = (in[0] & 1) != 0;
        ZeroRun run;
        run.zeros = 2;  // the opening's two literals
        z.next_in += opening.bits / 8;
        z.avail_in -= opening.bits / 8;
        unsigned used = opening.bits % 8;  // bits of the byte at next_in already taken
        const auto nextBit = [&]() {
            if (z.avail_in == 0) {
                stopIfAsked();
                topUp(z, offset, compressedSize, read, 1);
                if (z.avail_in == 0)
                    throw Fault(ArchiveFaultKind::Data);  // the data end inside the block
            }
            const unsigned bit = (*z.next_in >> used) & 1u;
            if (++used == 8) {
                ++z.next_in;
                --z.avail_in;
                used = 0;
            }
            return bit;
        };
        for (;;) {
            if (used == 0) {
                for (;;) {
                    const Bytef* from = z.next_in;
                    const Bytef* end = from + z.avail_in;
                    const Bytef* nonZero = std::find_if(from, end, [](Bytef b) { return b != 0; });
                    run.zeros += std::uint64_t(nonZero - from) * 4 * 258;
                    z.avail_in -= static_cast<uInt>(nonZero - from);
                    z.next_in = const_cast<Bytef*>(nonZero);
                    if (z.avail_in > 0 || read == compressedSize)
                        break;
                    stopIfAsked();
                    topUp(z, offset, compressedSize, read, 1);
                }
            }
            if (nextBit() == 0) {
                nextBit();  // distance 1 or 2: zeros either way after two literal zeros
                run.zeros += 258;
            } else if (nextBit() == 0) {
                run.zeros += 1;
            } else {
                break;  // the end of the block
            }
        }
        // The rest of the byte: padding after the last block, else the next
        // block's first bits.
        const unsigned leftBits = used == 0 ? 0 : 8 - used;
        const unsigned leftValue = used == 0 ? 0 : *z.next_in >> used;
        if (used != 0) {
            ++z.next_in;
            --z.avail_in;
        }
        if (final) {
            run.ended = true;
            return run;
        }
        // The window inflate goes on with: what it had, then the zeros.
        window_.resize(32768);
        uInt had = 0;
        inflateGetDictionary(&z, window_.data(), &had);
        const std::size_t zeros = static_cast<std::size_t>(std::min<std::uint64_t>(run.zeros, window_.size()));
        const std::size_t kept = std::min<std::size_t>(had, window_.size() - zeros);
        std::memmove(window_.data(), window_.data() + had - kept, kept);
        std::fill_n(window_.data() + kept, zeros, Bytef {0});
        inflateReset(&z);
        if (inflateSetDictionary(&z, window_.data(), static_cast<uInt>(kept + zeros)) != Z_OK
            || (leftBits > 0 && inflatePrime(&z, static_cast<int>(leftBits), static_cast<int>(leftValue)) != Z_OK))
            throw std::runtime_error("zlib's inflate could not go on after a run of zeros");
        run.aligned = leftBits == 0;
        return run;
    }

    const CheckOptions& options_;
    const std::atomic<bool>& stop_;
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor_;
    platform::InputFile file_;
    ByteBuffer input_;
    ByteBuffer output_;
    std::unique_ptr<RawInflate> inflater_;
    std::vector<Bytef> window_;
};

}  // namespace

ArchiveCheck checkArchive(const std::string& path, const CheckOptions& options)
{
    ArchiveCheck result;
    platform::SystemError error;
    const ArchiveIndex index = readArchiveIndex(path, error);
    if (error) {
        result.fault = archiveFault(ArchiveFaultKind::Unreadable, {}, HeaderField::None, error);
        return result;
    }
    if (!index.readable) {
        result.fault = archiveFault(ArchiveFaultKind::CentralDirectory);
        return result;
    }
    result.entries = index.entries.size();
    result.comment = index.comment;

    const std::size_t count = index.entries.size();
    unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
    threads = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1)));

    std::atomic<std::size_t> next {0};
    std::atomic<bool> stop {false};
    std::mutex mutex;
    std::optional<std::pair<std::size_t, ArchiveFault>> first;  // the fault of the lowest entry
    std::exception_ptr failure;  // out of memory, or zlib could not be set up
    std::vector<std::uint64_t> ends(count, 0);
    const auto found = [&](std::size_t item, ArchiveFault fault) {
        std::lock_guard lock(mutex);
        if (!first || item < first->first)
            first.emplace(item, std::move(fault));
        stop = true;
    };
    const auto cancelled = [&] { return options.cancel && options.cancel->load(std::memory_order_relaxed); };
    const auto checkEntries = [&] {
        std::unique_ptr<EntryChecker> checker;
        try {
            checker = std::make_unique<EntryChecker>(path, options, stop);
        } catch (const Fault& fault) {
            found(0, archiveFault(fault.kind, {}, fault.field, fault.error));
            return;
        }
        for (;;) {
            if (stop.load() || cancelled()) {
                stop = true;
                return;
            }
            const std::size_t item = next.fetch_add(1);
            if (item >= count)
                return;
            try {
                ends[item] = checker->check(index.names[item], index.entries[item], index.centralOffset);
            } catch (const Fault& fault) {
                found(item, archiveFault(fault.kind, index.names[item], fault.field, fault.error));
            } catch (const Stopped&) {
                return;
            }
        }
    };
    const auto work = [&] {
        try {
            checkEntries();
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
    };
    {
        std::vector<std::jthread> pool;
        for (unsigned i = 1; i < threads; ++i)
            pool.emplace_back(work);
        work();
    }
    if (failure)
        std::rethrow_exception(failure);
    if (first) {
        result.fault = std::move(first->second);
        return result;
    }
    if (cancelled()) {
        result.cancelled = true;
        return result;
    }

    // The entries follow one another from the start of the file to the
    // central directory, with nothing between them.
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return index.entries[a].localOffset < index.entries[b].localOffset;
    });
    std::uint64_t expected = 0;
    for (const std::size_t item : order) {
        if (index.entries[item].localOffset != expected) {
            result.fault = archiveFault(ArchiveFaultKind::Placement, index.names[item]);
            return result;
        }
        expected = ends[item];
    }
    if (expected != index.centralOffset)
        result.fault = archiveFault(ArchiveFaultKind::CentralDirectory);
    return result;
}

std::string describeFault(const ArchiveFault& fault)
{
    std::string text;
    switch (fault.kind) {
    case ArchiveFaultKind::Unreadable:
        text = "could not be read back: " + fault.error.message();
        break;
    case ArchiveFaultKind::CentralDirectory:
        text = "end records or central directory damaged";
        break;
    case ArchiveFaultKind::Placement:
        text = "entry not where the central directory says";
        break;
    case ArchiveFaultKind::LocalHeader:
        text = "no local header where the central directory points";
        break;
    case ArchiveFaultKind::HeaderMismatch: {
        static const char* const fields[] = {
            "?", "name", "flags", "method", "CRC", "compressed size", "uncompressed size"};
        text =
            std::string("local header and central directory disagree on the ") + fields[static_cast<int>(fault.field)];
        break;
    }
    case ArchiveFaultKind::Method:
        text = "unknown compression method";
        break;
    case ArchiveFaultKind::Data:
        text = "compressed data damaged";
        break;
    case ArchiveFaultKind::Size:
        text = "data unpack to another size than the headers say";
        break;
    case ArchiveFaultKind::Crc:
        text = "CRC does not match the data";
        break;
    }
    return fault.entry.empty() ? "new archive: " + text : "new archive, entry \"" + fault.entry + "\": " + text;
}

}  // namespace salvenda::backup
