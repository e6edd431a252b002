#include "frontend/timeleft.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace salvenda::frontend {

namespace {

constexpr double kHiddenSeconds = 1;  // nothing is shown before
constexpr double kFreeSeconds = 5;  // the raw figure is shown as it is before
// Below this the bounds are those of this figure, so that a figure counted
// down to nothing can still grow.
constexpr double kLeastBase = 1;

double secondsBetween(TimeLeft::Clock::time_point from, TimeLeft::Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::optional<double> rawSecondsLeft(const backup::RunBytes& bytes)
{
    if (bytes.done == 0 || bytes.total <= bytes.done || bytes.packingSeconds <= 0)
        return std::nullopt;
    const double perSecond = double(bytes.done) / bytes.packingSeconds;
    return double(bytes.total - bytes.done) / perSecond;
}

std::optional<long long> TimeLeft::shown(Clock::time_point now, std::optional<double> raw)
{
    if (!m_start)
        m_start = now;
    if (!raw)
        return std::nullopt;
    const double running = secondsBetween(*m_start, now);
    double figure = std::max(*raw, 0.0);
    if (running >= kFreeSeconds && m_last) {
        // A third a second, compounded, so that many small steps in a second
        // move the figure no further than one step of a second would.
        const double elapsed = std::max(secondsBetween(m_lastAt, now), 0.0);
        const double expected = std::max(*m_last - elapsed, 0.0);
        const double base = std::max(expected, kLeastBase);
        const double highest = expected + base * (std::pow(4.0 / 3.0, elapsed) - 1);
        const double lowest = std::max(expected - base * (1 - std::pow(2.0 / 3.0, elapsed)), 0.0);
        figure = std::clamp(figure, lowest, highest);
    }
    m_last = figure;
    m_lastAt = now;
    if (running < kHiddenSeconds)
        return std::nullopt;
    return std::llround(figure);
}

std::string timeLeftText(long long seconds)
{
    char text[48];
    std::snprintf(text, sizeof text, " · quedan %lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

}  // namespace salvenda::frontend
