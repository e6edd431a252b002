#include "platform/localtime.h"

#include "platform/win32/widepath.h"

namespace salvenda::platform {

bool localCalendarTime(std::int64_t secondsSinceEpoch, CalendarTime& time)
{
    // FILETIME counts from 1601; the system's calendar reaches to 30827.
    constexpr std::int64_t kFirst = -11644473600LL;
    constexpr std::int64_t kLast = 910692730085LL;
    if (secondsSinceEpoch < kFirst || secondsSinceEpoch > kLast)
        return false;
    const FILETIME utc = win32::unixToFileTime(secondsSinceEpoch, 0);
    SYSTEMTIME universal {};
    SYSTEMTIME local {};
    // The time zone's rules for that year, summer time included.
    if (!::FileTimeToSystemTime(&utc, &universal) || !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return false;
    time.year = local.wYear;
    time.month = local.wMonth;
    time.day = local.wDay;
    time.hour = local.wHour;
    time.minute = local.wMinute;
    time.second = local.wSecond;
    return true;
}

}  // namespace salvenda::platform
