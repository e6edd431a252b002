#pragma once
// The Windows local time's one conversion, apart so that a test can give it
// a time zone of its own: a moment placed in a zone as Windows describes one
// (its bias and its summer-time rules), by the system's own conversion and
// never the C runtime's, which believes a TZ variable in the Unix form (set
// by Git Bash, Cygwin and Wine) and so misreads it, often as UTC.

#include "platform/localtime.h"

#include <windows.h>

namespace salvenda::platform::win32 {

// The calendar time of `secondsSinceEpoch` in `zone`. False when the moment
// cannot be placed (long before any calendar, or beyond the year 30000).
bool calendarTimeIn(const TIME_ZONE_INFORMATION& zone, std::int64_t secondsSinceEpoch, CalendarTime& time);

}  // namespace salvenda::platform::win32
