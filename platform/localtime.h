#pragma once
// The calendar date and time of a moment in the user's time zone, with its
// summer-time rules, as the system keeps them (the ZIP headers store local
// times).

#include <cstdint>

namespace salvenda::platform {

struct CalendarTime {
    int year = 1970;  // the full year, 2024
    int month = 1;  // 1 to 12
    int day = 1;  // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;  // 0 to 60 (a leap second, where the system counts them)
};

// The local calendar time of `secondsSinceEpoch` (seconds since 1970-01-01
// 00:00 UTC, negative before). False when the system cannot place that
// moment in its calendar (far outside the range of its time functions).
bool localCalendarTime(std::int64_t secondsSinceEpoch, CalendarTime& time);

}  // namespace salvenda::platform
