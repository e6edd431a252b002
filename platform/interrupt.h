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

// The same requests for a program that waits in an event loop of its own
// (the window), where the signals cannot be blocked in every thread: SIGTERM
// (the session's processes being stopped) and SIGHUP (the terminal or the
// session going away) are taken by a handler that only writes a byte to a
// pipe, whose reading end the loop watches. On Windows the session's end
// comes as window messages instead, and there is no pipe. One at a time.
class EndRequestPipe {
public:
    // Installs the handlers; without a pipe (none could be made, or Windows)
    // the signals keep their default action: the program still ends at once,
    // only without tidying up.
    EndRequestPipe();
    ~EndRequestPipe();  // the handlers that were there before come back
    EndRequestPipe(const EndRequestPipe&) = delete;
    EndRequestPipe& operator=(const EndRequestPipe&) = delete;

    // The pipe's reading end (a file descriptor), readable once a request
    // came; -1 without a pipe.
    int readEnd() const { return m_readEnd; }
    // Reads away what the handler wrote, so that the next request is seen.
    void drain();

private:
    int m_readEnd = -1;
};

}  // namespace salvenda::platform
