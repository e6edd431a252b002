/*
 * Turns seconds since the epoch into calendar fields in the system's local time zone, returning
 * false when they cannot be converted.
 */
#include "platform/localtime.h"

#include <ctime>
#include <limits>

namespace salvenda::platform {

bool localCalendarTime(std::int64_t secondsSinceEpoch, CalendarTime& time)
{
    if (secondsSinceEpoch < std::numeric_limits<std::time_t>::min()
        || secondsSinceEpoch > std::numeric_limits<std::time_t>::max())
        return false;
    const std::time_t moment = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local {};
    if (!::localtime_r(&moment, &local))
        return false;
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    time.second = local.tm_sec;
    return true;
}

}  // namespace salvenda::platform
