#pragma once
// Damage done to an archive as a failing disk does it, for the tests of what
// reads archives back.

#include "backup/archiveindex.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// Changes one byte in the middle of the compressed data of the largest entry
// of the archive at `path` (bit rot): every header stays as it was, so only
// a reading of the data finds it. False when the archive has no entry large
// enough or cannot be read and written.
inline bool flipDataByte(const std::string& path)
{
    using namespace salvenda::backup;
    salvenda::platform::SystemError error;
    const ArchiveIndex index = readArchiveIndex(path, error);
    const auto largest =
        std::max_element(index.entries.begin(), index.entries.end(), [](const CentralEntry& a, const CentralEntry& b) {
            return a.compressedSize < b.compressedSize;
        });
    if (!index.readable || largest == index.entries.end() || largest->compressedSize < 16)
        return false;
    std::string bytes;
    {
        std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto le16 = [&](std::size_t at) {
        return std::size_t(static_cast<unsigned char>(bytes[at]))
               | std::size_t(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    const auto header = static_cast<std::size_t>(largest->localOffset);
    if (header + 30 > bytes.size())
        return false;
    const std::size_t at =
        header + 30 + le16(header + 26) + le16(header + 28) + static_cast<std::size_t>(largest->compressedSize / 2);
    if (at >= bytes.size())
        return false;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    std::ofstream out(std::filesystem::path(std::u8string(path.begin(), path.end())),
                      std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace testsupport
