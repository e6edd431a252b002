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
// samples of the piece are compressed at the fastest level first, and data
// that does not shrink is stored instead of spending time on it. A large
// piece is judged stretch by stretch, not as a whole: a mailbox or a disk
// image mixes text with long runs of attachments or compressed data, and only
// the text is worth deflating. Its stretches become blocks of one stream,
// deflated or stored, so every reader reads it as any other deflate stream.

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

// The CRC of `count` zero bytes, computed without them.
std::uint32_t crc32OfZeros(std::uint64_t count);

// A run of zeros (a hole of a sparse file) as one piece of a deflate stream
// made of pieces, written without reading or deflating the zeros: one
// dynamic Huffman block whose codes hold only a literal zero, a match of 258
// bytes at distance 1 or 2 and the end of the block, in two bits a match,
// which is deflate's best ratio (1032 to 1). The block starts on a byte
// boundary with two literal zeros, so its matches copy zeros whatever came
// before; like every piece it ends on a byte boundary, with an empty stored
// block when it is not the last. `count` is at least 2.
void zeroRunPart(std::uint64_t count, bool last, ByteBuffer& out);

// How every zero run block begins, its final mark clear: the block header
// and the two literal zeros, `bits` bits from the first bit of `bytes`. A
// reader that finds exactly these bits at a block's start on a byte
// boundary knows that the block yields nothing but zeros.
struct ZeroRunOpening {
    std::byte bytes[16] {};
    unsigned bits = 0;
};
const ZeroRunOpening& zeroRunOpening();

// One per worker thread: holds libdeflate's compressors and a zlib inflater.
class PieceCompressor {
public:
    explicit PieceCompressor(int level);
    ~PieceCompressor();
    PieceCompressor(const PieceCompressor&) = delete;
    PieceCompressor& operator=(const PieceCompressor&) = delete;

    // True when this one sample shrinks at the fastest level.
    bool sampleShrinks(const std::byte* data, std::size_t size);

    // A stretch of a piece and whether it is worth deflating.
    struct Stretch {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool compress = false;
    };
    // Splits a piece into stretches that compress and stretches that do
    // not, to within 4 KiB. Small pieces are one stretch worth trying.
    void judge(const std::byte* data, std::size_t size, std::vector<Stretch>& stretches);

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
    // `data` as stretches of one stream, appended to `out`; the stream ends
    // with the last stretch when `last`.
    void deflateStretches(const std::byte* data, bool last, ByteBuffer& out);
    static void appendStored(const std::byte* data, std::size_t size, bool final, ByteBuffer& out);
    // Clears the final mark of a complete stream and appends an empty
    // stored block. Returns false if the stream cannot be walked.
    bool makeNotFinal(ByteBuffer& stream);

    libdeflate_compressor* compressor_ = nullptr;
    libdeflate_compressor* fastCompressor_ = nullptr;
    ByteBuffer scratch_;
    std::vector<Stretch> stretches_;
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
};

}  // namespace salvenda::backup
