#include "platform/interrupt.h"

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
    m_thread.join();
    // The signals stay blocked: one that came after the last look would
    // otherwise end the program by its default action, just as it reports
    // how the run ended.
}

}  // namespace salvenda::platform
