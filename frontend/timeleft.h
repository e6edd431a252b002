#pragma once
// The time left of a backup run as the progress line shows it: the bytes
// still to pack over the run's packing speed, smoothed so that the figure
// does not leap about as the guesses of the folders still to walk give way
// to what their walks find.

#include "backup/backuprun.h"

#include <chrono>
#include <optional>
#include <string>

namespace salvenda::frontend {

// Seconds the run still needs at the speed it has packed at so far; nothing
// before anything was packed or once nothing is left to pack.
std::optional<double> rawSecondsLeft(const backup::RunBytes& bytes);

// Turns the raw figures, as they come, into the figure shown. Nothing in the
// first second. For the first five seconds the raw figure as it is; after
// that the shown figure follows the raw one, but from one second to the next
// by at most a third of the figure expected then (the last one shown, less
// the time gone since).
class TimeLeft {
public:
    using Clock = std::chrono::steady_clock;

    // The seconds to show at `now` for the raw figure `raw` (nothing when
    // there is none: the figure last shown is kept for the next one). The
    // first call starts the clock.
    std::optional<long long> shown(Clock::time_point now, std::optional<double> raw);

private:
    std::optional<Clock::time_point> m_start;
    std::optional<double> m_last;  // the last figure, shown or not
    Clock::time_point m_lastAt;
};

// " · quedan m:ss", as the progress line ends.
std::string timeLeftText(long long seconds);

}  // namespace salvenda::frontend
