#pragma once
// MD5, the checksum S3 keeps as an object's ETag and checks a part against
// (Content-MD5). No hashing library is common to both builds: libcurl uses
// OpenSSL on Linux and Schannel on Windows, neither of which exposes MD5 to
// us there; Windows's BCrypt would serve, but one small portable
// implementation (RFC 1321) is simpler than two behind the platform layer.
// Not used for anything that needs a secure hash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace salvenda::remote {

class Md5 {
public:
    Md5();
    void add(const void* data, std::size_t size);
    // The digest; the object is spent afterwards.
    std::array<std::uint8_t, 16> finish();

private:
    void block(const std::uint8_t* data);
    std::uint32_t m_state[4];
    std::uint64_t m_length = 0;
    std::uint8_t m_buffer[64];
    std::size_t m_used = 0;
};

std::string toHex(const std::array<std::uint8_t, 16>& digest);
std::string toBase64(const std::array<std::uint8_t, 16>& digest);

}  // namespace salvenda::remote
