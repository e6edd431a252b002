#include "platform/interrupt.h"

#include "platform/win32/widepath.h"

namespace salvenda::platform {

namespace {

// The event the console's handler sets; the handler runs on a thread the
// system makes for it and only sets the event.
std::atomic<HANDLE> g_requested {nullptr};

BOOL WINAPI onControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (const HANDLE requested = g_requested.load())
            ::SetEvent(requested);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : m_onInterrupt(std::move(onInterrupt))
{
    win32::UniqueHandle requested(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    g_requested.store(requested.get());
    ::SetConsoleCtrlHandler(onControl, TRUE);
    m_thread = std::thread([this, requested = std::move(requested)] {
        while (!m_stop.load()) {
            if (requested && ::WaitForSingleObject(requested.get(), 200) == WAIT_OBJECT_0) {
                m_interrupted.store(true);
                if (m_onInterrupt)
                    m_onInterrupt();
            } else if (!requested) {
                ::Sleep(200);
            }
        }
    });
}

InterruptWatch::~InterruptWatch()
{
    ::SetConsoleCtrlHandler(onControl, FALSE);
    g_requested.store(nullptr);
    m_stop.store(true);
    m_thread.join();
}

}  // namespace salvenda::platform
