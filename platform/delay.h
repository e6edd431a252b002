#pragma once
// Waiting a given time without keeping a processor busy. The waits are
// measured on a monotonic clock: changing the system time neither shortens
// nor lengthens them, and no counter wraps around during them.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace salvenda::platform {

// Blocks the calling thread for at least `ms` milliseconds.
void Delay(std::uint32_t ms);

// Lets another thread end a wait early: the long wait before the power-off
// can be called off by the user.
class DelayCancel {
public:
    // Ends the wait that runs now, and every later one, at once.
    void cancel();
    bool cancelled() const;
    // Makes the object usable for a new wait.
    void reset();

private:
    friend bool Delay(std::uint32_t ms, DelayCancel& cancel);
    mutable std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    bool m_cancelled = false;
};

// Blocks for at least `ms` milliseconds unless `cancel` is cancelled first.
// True when the whole time has passed, false when the wait was cancelled
// (at once when it already was).
bool Delay(std::uint32_t ms, DelayCancel& cancel);

}  // namespace salvenda::platform
