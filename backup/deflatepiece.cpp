#include "backup/deflatepiece.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace salvenda::backup {

namespace {

constexpr std::size_t kSmallPiece = 64 * 1024;
constexpr std::size_t kSampleSize = 4 * 1024;
constexpr std::size_t kSampleStride = 16 * 1024;
constexpr std::size_t kFinestSample = 512;
// Bytes per byte above which a 4 KiB sample is taken for random data.
constexpr double kRandomBits = 7.5;
constexpr std::size_t kStoredBlockMax = 65535;

}  // namespace

struct PieceCompressor::Inflater {
    z_stream stream {};
    std::vector<unsigned char> window = std::vector<unsigned char>(64 * 1024);
    Inflater()
    {
        if (inflateInit2(&stream, -15) != Z_OK)
            throw std::runtime_error("zlib inflateInit2 failed");
    }
    ~Inflater() { inflateEnd(&stream); }
};

std::uint32_t crc32Of(const std::byte* data, std::size_t size, std::uint32_t crc)
{
    return libdeflate_crc32(crc, data, size);
}

std::uint32_t crc32Join(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB)
{
    return static_cast<std::uint32_t>(crc32_combine64(crcA, crcB, static_cast<z_off64_t>(lengthB)));
}

std::uint32_t crc32OfZeros(std::uint64_t count)
{
    // Zeros joined to zeros in doubling lengths, one join per bit of `count`.
    static const std::byte block[4096] {};
    std::uint32_t crc = crc32Of(block, static_cast<std::size_t>(count % sizeof block));
    std::uint32_t power = crc32Of(block, sizeof block);
    std::uint64_t powerLength = sizeof block;
    for (std::uint64_t blocks = count / sizeof block; blocks != 0; blocks >>= 1) {
        if (blocks & 1)
            crc = crc32Join(crc, power, powerLength);
        if (blocks > 1) {
            power = crc32Join(power, power, powerLength);
            powerLength *= 2;
        }
    }
    return crc;
}

namespace {

// Writes bits the way deflate packs them: from the lowest bit of each byte.
class BitWriter {
public:
    explicit BitWriter(std::byte* out)
        : out_(out)
    { }

    void bits(std::uint32_t value, unsigned count)
    {
        pending_ |= value << used_;
        used_ += count;
        while (used_ >= 8) {
            out_[size_++] = static_cast<std::byte>(pending_ & 0xFF);
            pending_ >>= 8;
            used_ -= 8;
        }
    }
    // A Huffman code goes out from its highest bit.
    void code(std::uint32_t value, unsigned length)
    {
        while (length-- > 0)
            bits((value >> length) & 1, 1);
    }
    void zeroBits(std::uint64_t count)
    {
        for (; count > 0 && used_ != 0; --count)
            bits(0, 1);
        const auto whole = static_cast<std::size_t>(count / 8);
        std::fill_n(out_ + size_, whole, std::byte {0});
        size_ += whole;
        bits(0, static_cast<unsigned>(count % 8));
    }
    // Pads with zero bits to the next byte boundary.
    void align()
    {
        if (used_ > 0)
            bits(0, 8 - used_);
    }
    std::size_t size() const { return size_; }
    unsigned pendingBits() const { return used_; }

private:
    std::byte* out_;
    std::size_t size_ = 0;
    std::uint32_t pending_ = 0;
    unsigned used_ = 0;
};

// The zero run block's codes. Literal and length codes: 285 (a match of
// 258) "0", the literal zero "10", the end of the block "11". Distance codes:
// 0 (distance 1) "0" and 1 (distance 2) "1"; both are given so that the
// code is complete, as some readers want.
constexpr unsigned kZeroLiteralCode = 0b10;
constexpr unsigned kEndOfBlockCode = 0b11;
constexpr std::uint64_t kMatchLength = 258;

// The block header and the two literal zeros.
void writeZeroRunOpening(BitWriter& out, bool final)
{
    out.bits(final ? 1 : 0, 1);
    out.bits(2, 2);  // dynamic Huffman codes
    out.bits(286 - 257, 5);  // literal and length code lengths up to 285
    out.bits(2 - 1, 5);  // two distance code lengths
    out.bits(18 - 4, 4);  // code length code lengths, in their order, up to that of 1
    // The code length code: 18 (a run of 11 to 138 zero lengths) "0",
    // length 1 "10", length 2 "11".
    static const unsigned order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (const unsigned symbol : order)
        out.bits(symbol == 18 ? 1 : (symbol == 1 || symbol == 2) ? 2 : 0, 3);
    const auto zeroLengths = [&out](unsigned run) {
        out.code(0b0, 1);
        out.bits(run - 11, 7);
    };
    out.code(0b11, 2);  // literal 0: length 2
    zeroLengths(138);  // literals 1 to 255: unused
    zeroLengths(117);
    out.code(0b11, 2);  // 256, the end of the block: length 2
    zeroLengths(28);  // lengths 257 to 284: unused
    out.code(0b10, 2);  // 285: length 1
    out.code(0b10, 2);  // distance codes 0 and 1: length 1
    out.code(0b10, 2);
    out.code(kZeroLiteralCode, 2);
    out.code(kZeroLiteralCode, 2);
}

}  // namespace

const ZeroRunOpening& zeroRunOpening()
{
    static const ZeroRunOpening opening = [] {
        ZeroRunOpening made;
        BitWriter out(made.bytes);
        writeZeroRunOpening(out, false);
        made.bits = static_cast<unsigned>(out.size() * 8 + out.pendingBits());
        out.align();
        return made;
    }();
    return opening;
}

void zeroRunPart(std::uint64_t count, bool last, ByteBuffer& out)
{
    const std::uint64_t matches = (count - 2) / kMatchLength;
    const auto literals = static_cast<unsigned>((count - 2) % kMatchLength);
    // Opening, matches, literals, end of block, empty stored block.
    out.reserve(static_cast<std::size_t>(sizeof(ZeroRunOpening::bytes) + matches / 4 + literals / 4 + 16));
    BitWriter bits(out.data.get());
    writeZeroRunOpening(bits, last);
    bits.zeroBits(2 * matches);  // each a match of 258 ("0") at distance 1 ("0")
    for (unsigned i = 0; i < literals; ++i)
        bits.code(kZeroLiteralCode, 2);
    bits.code(kEndOfBlockCode, 2);
    if (!last) {
        bits.bits(0, 3);  // an empty stored block, not final
        bits.align();
        bits.bits(0x0000, 16);
        bits.bits(0xFFFF, 16);
    }
    bits.align();
    out.size = bits.size();
}

PieceCompressor::PieceCompressor(int level)
    : compressor_(libdeflate_alloc_compressor(std::clamp(level, 1, 12)))
    , fastCompressor_(libdeflate_alloc_compressor(1))
    , inflater_(std::make_unique<Inflater>())
{
    if (!compressor_ || !fastCompressor_)
        throw std::runtime_error("libdeflate_alloc_compressor failed");
}

PieceCompressor::~PieceCompressor()
{
    libdeflate_free_compressor(compressor_);
    libdeflate_free_compressor(fastCompressor_);
}

bool PieceCompressor::sampleShrinks(const std::byte* data, std::size_t size)
{
    scratch_.reserve(libdeflate_deflate_compress_bound(fastCompressor_, size));
    const std::size_t n =
        libdeflate_deflate_compress(fastCompressor_, data, size, scratch_.data.get(), scratch_.capacity);
    // A few percent is what Huffman coding alone finds in random bytes;
    // real text, code and tables shrink far more.
    return n != 0 && n < size - size / 32;
}

namespace {

bool looksRandom(const std::byte* data, std::size_t size)
{
    // The bytes' order-0 entropy: random and already-compressed data come
    // out near 8 bits a byte (4 KiB of random bytes give about 7.95),
    // text below 5, tables and programs around 6. Counting costs a small
    // part of even the fastest compression, so it can look much more often.
    std::uint32_t counts[256] = {};
    for (std::size_t i = 0; i < size; ++i)
        ++counts[static_cast<unsigned char>(data[i])];
    double sum = 0;
    for (const std::uint32_t count : counts) {
        if (count > 0)
            sum += count * std::log2(static_cast<double>(count));
    }
    const double bits = std::log2(static_cast<double>(size)) - sum / static_cast<double>(size);
    return bits > kRandomBits;
}

}  // namespace

void PieceCompressor::judge(const std::byte* data, std::size_t size, std::vector<Stretch>& stretches)
{
    stretches.clear();
    if (size <= kSmallPiece) {
        // Small enough to simply try the real thing.
        stretches.push_back({0, size, true});
        return;
    }
    // A sample every 16 KiB, the last one ending with the piece: a stretch
    // of text between random stretches (a message between two attachments)
    // is not missed. Where two neighbouring samples disagree, the change
    // lies between them and is found by halving, to within 512 bytes; those
    // 512 bytes are deflated, so no text is stored.
    auto add = [&stretches](std::size_t begin, std::size_t end, bool compress) {
        if (begin == end)
            return;
        if (!stretches.empty() && stretches.back().compress == compress)
            stretches.back().end = end;
        else
            stretches.push_back({begin, end, compress});
    };
    const std::size_t lastSample = size - kSampleSize;
    bool previous = !looksRandom(data, kSampleSize);
    std::size_t begin = 0;
    for (std::size_t before = 0, at = kSampleStride; before < lastSample; before = at, at += kSampleStride) {
        at = std::min(at, lastSample);
        const bool here = !looksRandom(data + at, kSampleSize);
        if (here == previous)
            continue;
        std::size_t low = before;  // judged like `previous`
        std::size_t high = at;  // judged like `here`
        while (high - low > kFinestSample) {
            const std::size_t middle = low + std::max<std::size_t>((high - low) / 2 / kFinestSample, 1) * kFinestSample;
            const bool shrinks = sampleShrinks(data + middle, std::min(kSampleSize, high - middle));
            (shrinks == previous ? low : high) = middle;
        }
        const std::size_t change = previous ? high : low;
        add(begin, change, previous);
        begin = change;
        previous = here;
    }
    add(begin, size, previous);
}

bool PieceCompressor::tryDeflate(const std::byte* data, std::size_t size, ByteBuffer& out)
{
    // A little room beyond the bound for the empty stored block of makeNotFinal().
    out.reserve(libdeflate_deflate_compress_bound(compressor_, size) + 8);
    const std::size_t n = libdeflate_deflate_compress(compressor_, data, size, out.data.get(), out.capacity - 8);
    if (n == 0 || n >= size)
        return false;
    out.size = n;
    return true;
}

bool PieceCompressor::deflateWhole(const std::byte* data, std::size_t size, ByteBuffer& out)
{
    if (size == 0)
        return false;
    judge(data, size, stretches_);
    if (stretches_.size() == 1)
        return stretches_.front().compress && tryDeflate(data, size, out);
    out.size = 0;
    deflateStretches(data, true, out);
    return out.size < size;
}

void PieceCompressor::deflatePart(const std::byte* data, std::size_t size, bool last, ByteBuffer& out)
{
    out.size = 0;
    if (size == 0) {
        storedPart(data, size, last, out);
        return;
    }
    judge(data, size, stretches_);
    if (stretches_.size() == 1) {
        if (stretches_.front().compress && tryDeflate(data, size, out) && (last || makeNotFinal(out)))
            return;
        storedPart(data, size, last, out);
        return;
    }
    deflateStretches(data, last, out);
}

void PieceCompressor::deflateStretches(const std::byte* data, bool last, ByteBuffer& out)
{
    // Room for every stretch stored, with its block headers; a deflated
    // stretch is kept only when it comes out smaller than that.
    const std::size_t size = stretches_.back().end;
    out.reserve(size + (size / kStoredBlockMax + 1 + stretches_.size()) * 5 + stretches_.size() * 5);
    for (const Stretch& stretch : stretches_) {
        const std::byte* from = data + stretch.begin;
        const std::size_t length = stretch.end - stretch.begin;
        const bool final = last && stretch.end == size;
        if (stretch.compress && tryDeflate(from, length, scratch_) && (final || makeNotFinal(scratch_))
            && scratch_.size < length) {
            std::copy_n(scratch_.data.get(), scratch_.size, out.data.get() + out.size);
            out.size += scratch_.size;
        } else {
            appendStored(from, length, final, out);
        }
    }
}

void PieceCompressor::storedPart(const std::byte* data, std::size_t size, bool last, ByteBuffer& out)
{
    out.reserve(size + (size / kStoredBlockMax + 1) * 5);
    appendStored(data, size, last, out);
}

void PieceCompressor::appendStored(const std::byte* data, std::size_t size, bool final, ByteBuffer& out)
{
    if (size == 0 && !final)
        return;  // nothing to add between two pieces
    std::size_t done = 0;
    do {
        const std::size_t n = std::min(size - done, kStoredBlockMax);
        const bool end = final && done + n == size;
        // A stored block starts on a byte boundary here, so its three header
        // bits and the padding fill exactly one byte.
        out.push(static_cast<std::byte>(end ? 1 : 0));
        out.push(static_cast<std::byte>(n & 0xFF));
        out.push(static_cast<std::byte>(n >> 8));
        out.push(static_cast<std::byte>(~n & 0xFF));
        out.push(static_cast<std::byte>((~n >> 8) & 0xFF));
        std::copy_n(data + done, n, out.data.get() + out.size);
        out.size += n;
        done += n;
    } while (done < size);
}

bool PieceCompressor::makeNotFinal(ByteBuffer& stream)
{
    z_stream& z = inflater_->stream;
    if (inflateReset(&z) != Z_OK)
        return false;
    const std::size_t total = stream.size;
    z.next_in = reinterpret_cast<Bytef*>(stream.data.get());
    z.avail_in = static_cast<uInt>(total);
    std::uint64_t headerBit = 0;  // where the block being decoded starts
    std::uint64_t endBit = 0;
    for (;;) {
        z.next_out = inflater_->window.data();
        z.avail_out = static_cast<uInt>(inflater_->window.size());
        const int ret = inflate(&z, Z_BLOCK);
        if (ret == Z_STREAM_END)
            return false;  // the end of the last block should have stopped us
        if (ret != Z_OK && ret != Z_BUF_ERROR)
            return false;
        if (z.data_type & 128) {
            const std::uint64_t consumed = (total - z.avail_in) * 8 - (z.data_type & 7);
            if (z.data_type & 64) {
                endBit = consumed;
                break;
            }
            headerBit = consumed;
            continue;
        }
        if (z.avail_out == 0)
            continue;  // output full, the block goes on
        if (z.avail_in == 0)
            return false;  // ran out of input inside a block
    }
    auto* bytes = reinterpret_cast<unsigned char*>(stream.data.get());
    const unsigned char finalMask = static_cast<unsigned char>(1u << (headerBit % 8));
    if (!(bytes[headerBit / 8] & finalMask) || total * 8 < endBit || total * 8 - endBit >= 8)
        return false;
    bytes[headerBit / 8] &= static_cast<unsigned char>(~finalMask);
    const unsigned padding = static_cast<unsigned>(total * 8 - endBit);
    if (padding > 0)
        bytes[total - 1] &= static_cast<unsigned char>((1u << (8 - padding)) - 1);
    // An empty stored block: three zero header bits (in the padding when it
    // has room, else in one more zero byte), then LEN 0 and NLEN 0xFFFF.
    if (padding < 3)
        stream.push(std::byte {0});
    stream.push(std::byte {0});
    stream.push(std::byte {0});
    stream.push(std::byte {0xFF});
    stream.push(std::byte {0xFF});
    return true;
}

}  // namespace salvenda::backup
