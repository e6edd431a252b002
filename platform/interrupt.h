#pragma once
// Ctrl+C and the system's request to stop (SIGINT, SIGTERM and SIGHUP; on
// Windows the console's control events) while a console run works: the run
// is told to stop, and ends the way its cancel ends it, instead of the
// process dying half-way. On POSIX systems SIGPIPE is ignored from then on:
// an output whose reader went away fails its writes (EPIPE) and the run goes
// on.

#include <atomic>
#include <functional>
#include <thread>

namespace salvenda::platform {

class InterruptWatch {
public:
    // Construct before any other thread starts: the threads started later
    // leave the signals to the watch. `onInterrupt` is called on the watch's
    // own thread, once for each request.
    explicit InterruptWatch(std::function<void()> onInterrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool interrupted() const { return m_interrupted.load(); }

private:
    std::function<void()> m_onInterrupt;
    std::atomic<bool> m_interrupted {false};
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

}  // namespace salvenda::platform
