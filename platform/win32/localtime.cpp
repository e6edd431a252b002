#include "platform/localtime.h"

#include "platform/win32/localzone.h"

#include <limits>

namespace salvenda::platform {

namespace {

// The Gregorian calendar repeats itself, weekdays included, every 400 years.
constexpr std::int64_t kCycleSeconds = std::int64_t(146097) * 86400;
constexpr int kCycleYears = 400;
// From 1601-01-01, where the system's file times begin, to 1970-01-01.
constexpr std::int64_t kEpochAfter1601 = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;

}  // namespace

namespace win32 {

bool calendarTimeIn(const TIME_ZONE_INFORMATION& zone, std::int64_t secondsSinceEpoch, CalendarTime& time)
{
    // The system's times begin in 1601: a moment before is taken whole
    // cycles of the calendar later, and its year as many cycles back.
    // (A day's margin: a zone behind UTC would place 1601's first hours in 1600.)
    constexpr std::int64_t kFirst = -kEpochAfter1601 + 86400;
    int cycles = 0;
    if (secondsSinceEpoch < kFirst) {
        if (secondsSinceEpoch < -kCycleSeconds * 100)
            return false;  // long before any calendar kept
        cycles = static_cast<int>((kFirst - secondsSinceEpoch + kCycleSeconds - 1) / kCycleSeconds);
    }
    if (secondsSinceEpoch > std::numeric_limits<std::int64_t>::max() / kTicksPerSecond - kEpochAfter1601)
        return false;  // beyond the system's times
    const std::int64_t seconds = secondsSinceEpoch + cycles * kCycleSeconds + kEpochAfter1601;
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
    FILETIME fileTime {};
    fileTime.dwLowDateTime = static_cast<DWORD>(ticks);
    fileTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME universal {};
    SYSTEMTIME local {};
    if (!::FileTimeToSystemTime(&fileTime, &universal) || !::SystemTimeToTzSpecificLocalTime(&zone, &universal, &local))
        return false;
    time.year = local.wYear - cycles * kCycleYears;
    time.month = local.wMonth;
    time.day = local.wDay;
    time.hour = local.wHour;
    time.minute = local.wMinute;
    time.second = local.wSecond;
    return true;
}

}  // namespace win32

bool localCalendarTime(std::int64_t secondsSinceEpoch, CalendarTime& time)
{
    // The zone the system is set to, with the summer-time rules it had in
    // that year (rules change: the year's own, where the system keeps them).
    TIME_ZONE_INFORMATION zone {};
    const std::int64_t years = secondsSinceEpoch / (kCycleSeconds / kCycleYears);
    const std::int64_t year = 1970 + years;
    if (year < 1601 || year > 30000 || !::GetTimeZoneInformationForYear(static_cast<USHORT>(year), nullptr, &zone)) {
        if (::GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
            return false;
    }
    return win32::calendarTimeIn(zone, secondsSinceEpoch, time);
}

}  // namespace salvenda::platform
