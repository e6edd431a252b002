#include "platform/interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace salvenda::platform {

namespace {

sigset_t watchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The terminal closed (or the remote shell's connection dropped): the
    // run stops as it does on SIGTERM, with its cleanup and its account.
    sigaddset(&set, SIGHUP);
    return set;
}

// The end-request pipe: the signal handler may do no more than write a byte.
int g_endPipe[2] = {-1, -1};
struct sigaction g_previousTerm { };
struct sigaction g_previousHup { };

extern "C" void onEndSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_endPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : m_onInterrupt(std::move(onInterrupt))
{
    // Blocked here and so in every thread started from now on; the watch
    // takes them one by one with sigtimedwait, outside any signal handler,
    // where it may call whatever it likes.
    const sigset_t set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A reader that goes away ("salvenda-cli todo | head -1") must not end
    // the run half-way: writes to it fail with EPIPE instead, and the
    // program stops writing there.
    std::signal(SIGPIPE, SIG_IGN);
    m_thread = std::thread([this, set] {
        const timespec slice {0, 200 * 1000 * 1000};
        while (!m_stop.load()) {
            if (sigtimedwait(&set, nullptr, &slice) > 0) {
                if (m_stop.load())
                    break;
                m_interrupted.store(true);
                if (m_onInterrupt)
                    m_onInterrupt();
            }
        }
    });
}

InterruptWatch::~InterruptWatch()
{
    m_stop.store(true);
    // Woken now rather than at the end of its slice, which every console
    // run would otherwise wait for as it ends: a SIGINT sent to the watch's
    // thread alone, which it takes as the sign to stop.
    pthread_kill(m_thread.native_handle(), SIGINT);
    m_thread.join();
    // The signals stay blocked: one that came after the last look would
    // otherwise end the program by its default action, just as it reports
    // how the run ended.
}

EndRequestPipe::EndRequestPipe()
{
    if (::pipe2(g_endPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readEnd = g_endPipe[0];
    struct sigaction action { };
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &g_previousTerm);
    ::sigaction(SIGHUP, &action, &g_previousHup);
}

EndRequestPipe::~EndRequestPipe()
{
    if (m_readEnd < 0)
        return;
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
    ::sigaction(SIGHUP, &g_previousHup, nullptr);
    ::close(g_endPipe[0]);
    ::close(g_endPipe[1]);
    g_endPipe[0] = g_endPipe[1] = -1;
}

void EndRequestPipe::drain()
{
    char buffer[64];
    while (m_readEnd >= 0 && ::read(m_readEnd, buffer, sizeof buffer) > 0) { }
}

}  // namespace salvenda::platform
