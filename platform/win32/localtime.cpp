#include "platform/localtime.h"

#include <ctime>

namespace salvenda::platform {

bool localCalendarTime(std::int64_t secondsSinceEpoch, CalendarTime& time)
{
    // The C runtime's local time: the system's time zone and its summer-time
    // rules, or the zone TZ names when it is set (as on POSIX).
    const __time64_t moment = secondsSinceEpoch;
    std::tm local {};
    if (::_localtime64_s(&local, &moment) != 0)
        return false;
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    time.second = local.tm_sec;
    return true;
}

}  // namespace salvenda::platform
