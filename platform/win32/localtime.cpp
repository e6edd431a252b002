#include "platform/localtime.h"

#include <ctime>

namespace salvenda::platform {

namespace {

// The Gregorian calendar repeats itself, weekdays included, every 400 years.
constexpr std::int64_t kCycleSeconds = std::int64_t(146097) * 86400;
constexpr int kCycleYears = 400;

}  // namespace

bool localCalendarTime(std::int64_t secondsSinceEpoch, CalendarTime& time)
{
    // The C runtime's local time: the system's time zone and its summer-time
    // rules, or the zone TZ names when it is set (as on POSIX). It places no
    // moment before 1970: such a moment is taken whole cycles of the
    // calendar later, and its year as many cycles back.
    int cycles = 0;
    if (secondsSinceEpoch < 0) {
        if (secondsSinceEpoch < -kCycleSeconds * 100)
            return false;  // long before any calendar the runtime keeps
        cycles = static_cast<int>((-secondsSinceEpoch + kCycleSeconds - 1) / kCycleSeconds);
    }
    const __time64_t moment = secondsSinceEpoch + cycles * kCycleSeconds;
    std::tm local {};
    if (::_localtime64_s(&local, &moment) != 0)
        return false;
    time.year = local.tm_year + 1900 - cycles * kCycleYears;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    time.second = local.tm_sec;
    return true;
}

}  // namespace salvenda::platform
