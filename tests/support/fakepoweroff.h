#pragma once
// A stand-in for the system's power-off: counts the requests and gives a set
// answer, so that no test ever switches anything off.

#include "platform/poweroff.h"

#include <atomic>
#include <string>

namespace testsupport {

class FakePowerOff final : public salvenda::platform::PowerOff {
public:
    explicit FakePowerOff(bool accept = true)
        : m_accept(accept)
    { }
    salvenda::platform::PowerOffAnswer requestPowerOff() override
    {
        ++m_requests;
        return {m_accept, salvenda::platform::PowerOffAnswer::Route::System,
                m_accept ? std::string() : std::string("refused by the fake")};
    }
    int requests() const { return m_requests; }
    void setAccept(bool accept) { m_accept = accept; }

private:
    std::atomic<bool> m_accept;
    std::atomic<int> m_requests {0};  // asked from a worker thread, read by the test
};

}  // namespace testsupport
