#include "platform/interrupt.h"

#include "platform/win32/widepath.h"

namespace salvenda::platform {

namespace {

// The event the console's handler sets; the handler runs on a thread the
// system makes for it and only sets the event.
std::atomic<HANDLE> g_requested {nullptr};

// Set when the watch ends, that is when the run has stopped and said how it
// ended. Made once and kept for the process's life: a handler may still be
// waiting on it while the watch goes away.
HANDLE finished()
{
    static const win32::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return event.get();
}

BOOL WINAPI onControl(DWORD event)
{
    const HANDLE requested = g_requested.load();
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (requested)
            ::SetEvent(requested);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns, and a few
        // seconds later at the latest: the run gets that time to stop the
        // way its cancel stops it (temporary files removed, the report
        // written).
        if (requested) {
            ::SetEvent(requested);
            if (const HANDLE done = finished())
                ::WaitForSingleObject(done, 4000);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : m_onInterrupt(std::move(onInterrupt))
{
    if (const HANDLE done = finished())
        ::ResetEvent(done);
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
    if (const HANDLE done = finished())
        ::SetEvent(done);
}

// The window hears the session's end from its messages (WM_QUERYENDSESSION).
EndRequestPipe::EndRequestPipe() = default;

EndRequestPipe::~EndRequestPipe() = default;

void EndRequestPipe::drain() { }

}  // namespace salvenda::platform
