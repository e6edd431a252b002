#pragma once
// How much a file copy moves between two looks at its progress callback (and
// so at a cancel). A piece should take a fraction of a second whatever the
// destination: large on a fast disk, where a larger piece costs nothing and a
// smaller one would cost calls, small on a slow memory stick, where the system
// holds every write until the device catches up and a piece of the largest
// size would keep a cancel waiting for many seconds. The size starts small,
// doubles while pieces come back quickly and falls at once to what the
// measured speed allows in the aimed time.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace salvenda::platform {

class CopyPieces {
public:
    static constexpr std::uint64_t kSmallest = std::uint64_t(256) << 10;
    static constexpr std::uint64_t kFirst = std::uint64_t(1) << 20;
    static constexpr std::uint64_t kLargest = std::uint64_t(16) << 20;
    static constexpr std::chrono::milliseconds kAim {250};

    // The size of the next piece.
    std::uint64_t next() const { return m_size; }

    // A piece of `bytes` took `time`, writing and handing to the disk included.
    void took(std::uint64_t bytes, std::chrono::nanoseconds time)
    {
        if (time * 2 <= kAim) {
            // Quick: a short last piece of a file says nothing about speed.
            if (bytes >= m_size)
                m_size = std::min(m_size * 2, kLargest);
            return;
        }
        if (time <= kAim)
            return;
        const auto aim = std::chrono::duration_cast<std::chrono::nanoseconds>(kAim).count();
        const double affordable =
            static_cast<double>(bytes) * static_cast<double>(aim) / static_cast<double>(time.count());
        // Whole 64 KiB blocks keep the pieces aligned to pages.
        const std::uint64_t blocks = static_cast<std::uint64_t>(affordable) & ~(kBlock - 1);
        m_size = std::clamp(blocks, kSmallest, std::min(m_size, kLargest));
    }

private:
    static constexpr std::uint64_t kBlock = std::uint64_t(64) << 10;
    std::uint64_t m_size = kFirst;
};

}  // namespace salvenda::platform
