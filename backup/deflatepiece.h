#pragma once
// Compression of one piece of an entry: a whole small file, or one chunk of a
// large file whose chunks are compressed in parallel and joined into one
// deflate stream. libdeflate compresses (it is several times faster than
// zlib at the same ratio) but only produces complete streams, whose last
// block is marked final; for a chunk that is not the last one, zlib's
// block-by-block inflate finds that final block, its mark is cleared and an
// empty stored block brings the piece to a byte boundary, so the next chunk's
// stream can follow it directly (what zlib's Z_SYNC_FLUSH does).
//
// Data that does not compress (photos, videos, archives) is found by trying:
// samples of the piece are compressed at the fastest level first, and a piece
// that does not shrink is stored instead of spending time on it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct libdeflate_compressor;

namespace salvenda::backup {

// Bytes without zero-filling on allocation.
struct ByteBuffer {
    std::unique_ptr<std::byte[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;

    // Room for n bytes; the content is dropped (size becomes 0).
    void reserve(std::size_t n)
    {
        if (n > capacity) {
            data = std::make_unique_for_overwrite<std::byte[]>(n);
            capacity = n;
        }
        size = 0;
    }
    void push(std::byte b) { data[size++] = b; }
};

std::uint32_t crc32Of(const std::byte* data, std::size_t size, std::uint32_t crc = 0);
// The CRC of A followed by B from the CRCs of both and B's length (zlib).
std::uint32_t crc32Join(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);

// One per worker thread: holds libdeflate's compressors and a zlib inflater.
class PieceCompressor {
public:
    explicit PieceCompressor(int level);
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor&) = delete;
    PieceCompressor& operator=(const PieceCompressor&) = delete;

    // True when some of the samples taken every 64 KiB shrink at the
    // fastest level (small data is always worth trying).
    bool looksCompressible(const std::byte* data, std::size_t size);
    // True when this one sample shrinks at the fastest level.
    bool sampleShrinks(const std::byte* data, std::size_t size);

    // A whole entry: deflates `data` into `out` and returns true, or returns
    // false when deflating does not pay (the entry is then stored as is).
    bool deflateWhole(const std::byte* data, std::size_t size, ByteBuffer& out);

    // One piece of a deflate stream that is built from several pieces.
    // Every piece but the last ends on a byte boundary without a final
    // block; the last one ends the stream.
    void deflatePart(const std::byte* data, std::size_t size, bool last, ByteBuffer& out);

    // The same piece written as stored deflate blocks (no compression).
    static void storedPart(const std::byte* data, std::size_t size, bool last, ByteBuffer& out);

private:
    // Deflates into `out`; returns false when the result is not smaller.
    bool tryDeflate(const std::byte* data, std::size_t size, ByteBuffer& out);
    // Clears the final mark of a complete stream and appends an empty
    // stored block. Returns false if the stream cannot be walked.
    bool makeNotFinal(ByteBuffer& stream);

    libdeflate_compressor* compressor_ = nullptr;
    libdeflate_compressor* fastCompressor_ = nullptr;
    ByteBuffer scratch_;
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
};

}  // namespace salvenda::backup
