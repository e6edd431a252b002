/*
 * Hashes a byte stream with MD5 and writes the 16-byte result as hex or Base64 text. Bytes given
 * to add() in pieces of whatever size are cut into 64-byte blocks, and block() folds each into the
 * four state words; a remainder waits in the buffer for the next call. finish() pads through add()
 * itself, so it changes the state and comes last, once per object. Sums are unsigned and wrap at
 * 32 bits, which the algorithm relies on.
 */
#include "remote/md5.h"

#include <cstring>
#include <utility>

namespace salvenda::remote {

namespace {

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Rotation for each step: four amounts that repeat within each run of 16 steps. They stay between
// 4 and 23, which rotate() needs.
constexpr int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                            4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// `n` must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
std::uint32_t rotate(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One of the 64 steps, its function, word and shift chosen at compile time:
// the steps written out one after the other run about half as fast again
// as a loop that chooses them as it goes.
template <int I>
inline void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, const std::uint32_t* w)
{
    std::uint32_t f;
    int g;
    if constexpr (I < 16) {
        // Picks bit by bit: c where b has a 1, d where it has a 0.
        f = d ^ (b & (c ^ d));
        g = I;
    } else if constexpr (I < 32) {
        f = c ^ (d & (b ^ c));
        // The word order changes from round to round, so each word is used once in each: step 17
        // takes word (5 * 17 + 1) % 16 = 6.
        g = (5 * I + 1) % 16;
    } else if constexpr (I < 48) {
        f = b ^ c ^ d;
        g = (3 * I + 5) % 16;
    } else {
        f = c ^ (b | ~d);
        g = (7 * I) % 16;
    }
    a = b + rotate(a + f + kSine[I] + w[g], kShift[I]);
}

// The steps in order; after each, the four words turn by one place.
template <std::size_t... I> inline void steps(std::uint32_t (&s)[4], const std::uint32_t* w, std::index_sequence<I...>)
{
    (step<int(I)>(s[(64 - I) % 4], s[(65 - I) % 4], s[(66 - I) % 4], s[(67 - I) % 4], w), ...);
}

}  // namespace

Md5::Md5()
    : m_state {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}
{ }

// Reads exactly 64 bytes. The words are put together byte by byte, low byte first, so neither the
// machine's byte order nor the alignment of `data` matters.
void Md5::block(const std::uint8_t* data)
{
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t(data[i * 4]) | std::uint32_t(data[i * 4 + 1]) << 8 | std::uint32_t(data[i * 4 + 2]) << 16
               | std::uint32_t(data[i * 4 + 3]) << 24;
    std::uint32_t s[4] = {m_state[0], m_state[1], m_state[2], m_state[3]};
    steps(s, w, std::make_index_sequence<64>());
    // The old state is added to the stepped copy, so each block's result depends on the blocks
    // before it.
    for (int i = 0; i < 4; ++i)
        m_state[i] += s[i];
}

void Md5::add(const void* data, std::size_t size)
{
    auto bytes = static_cast<const std::uint8_t*>(data);
    m_length += size;
    if (m_used > 0) {
        // With 10 bytes waiting and 100 coming in, 54 complete the block and the other 46 end up
        // in the buffer.
        const std::size_t take = std::min(size, sizeof m_buffer - m_used);
        std::memcpy(m_buffer + m_used, bytes, take);
        m_used += take;
        bytes += take;
        size -= take;
        if (m_used < sizeof m_buffer)
            return;
        block(m_buffer);
        m_used = 0;
    }
    for (; size >= 64; size -= 64, bytes += 64)
        block(bytes);
    // The buffer is empty here and fewer than 64 bytes are left, so the rest fits from its start.
    std::memcpy(m_buffer, bytes, size);
    m_used = size;
}

std::array<std::uint8_t, 16> Md5::finish()
{
    // Taken before the padding, since add() counts the padding bytes into m_length too.
    const std::uint64_t bits = m_length * 8;
    const std::uint8_t pad = 0x80;
    add(&pad, 1);
    const std::uint8_t zero = 0;
    // Stops 8 bytes short of a full block, the room for the length. A 3-byte message gets 52
    // zeros; one of 56 bytes has no room left after the 0x80, so 7 zeros fill that block and 56
    // more start another.
    while (m_used != 56)
        add(&zero, 1);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = std::uint8_t(bits >> (8 * i));
    // Fills the block to 64 bytes, which makes add() run the last block(); the state is final only
    // after this.
    add(length, 8);
    std::array<std::uint8_t, 16> digest {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[i * 4 + j] = std::uint8_t(m_state[i] >> (8 * j));
    return digest;
}

std::string toHex(const std::array<std::uint8_t, 16>& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// 16 bytes make 24 characters: five full groups of three, then one byte alone, which gives two
// letters and "==". A last byte of 0x01 ends the text in "AQ==".
std::string toBase64(const std::array<std::uint8_t, 16>& digest)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < digest.size(); i += 3) {
        const std::uint32_t n = std::uint32_t(digest[i]) << 16 | (i + 1 < digest.size() ? digest[i + 1] << 8 : 0)
                                | (i + 2 < digest.size() ? digest[i + 2] : 0);
        text += letters[(n >> 18) & 63];
        text += letters[(n >> 12) & 63];
        text += i + 1 < digest.size() ? letters[(n >> 6) & 63] : '=';
        text += i + 2 < digest.size() ? letters[n & 63] : '=';
    }
    return text;
}

}  // namespace salvenda::remote
