#include "platform/delay.h"

#include <chrono>
#include <thread>

namespace salvenda::platform {

namespace {
using Clock = std::chrono::steady_clock;
}

void Delay(std::uint32_t ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    // sleep_until may return early on a signal; go on until the end.
    while (Clock::now() < end)
        std::this_thread::sleep_until(end);
}

void DelayCancel::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_wakeUp.notify_all();
}

bool DelayCancel::cancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void DelayCancel::reset()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = false;
}

bool Delay(std::uint32_t ms, DelayCancel& cancel)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock lock(cancel.m_mutex);
    // wait_until on the steady clock waits on the monotonic clock; spurious
    // wake-ups are covered by the predicate.
    return !cancel.m_wakeUp.wait_until(lock, end, [&] { return cancel.m_cancelled; });
}

}  // namespace salvenda::platform
