/*
 * Turns moments into one-line UTC texts and back, keeps them in small files of the settings
 * folder, and decides from such a moment whether a check is due. checkLine writes the form that
 * parseCheckLine reads, so a change to one needs the same change in the other. readMoment and
 * writeMoment serve every moment kept this way, the file name telling them apart.
 */
#include "frontend/lastcheck.h"

#include "frontend/textrules.h"

#include <cstdio>

namespace salvenda::frontend {

namespace {

using Seconds = std::chrono::seconds;

}  // namespace

bool countsAsCheck(const backup::VerifyReport& report) { return !report.cancelled && !report.nothingChecked(); }

std::string checkLine(SystemTime when)
{
    // Floor rounds towards the past even before 1970, so the time of day left after taking away
    // the day is never negative.
    const auto seconds = std::chrono::floor<Seconds>(when);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss<Seconds> time(seconds - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return text;
}

std::optional<SystemTime> parseCheckLine(const std::string& line)
{
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    char zone = 0;
    char rest = 0;
    // Exactly 7 conversions must succeed: a line cut before the Z gives 6, and a character after
    // it fills `rest` and gives 8.
    if (std::sscanf(line.c_str(), "%4d-%2u-%2uT%2d:%2d:%2d%c%c", &year, &month, &day, &hour, &minute, &second, &zone,
                    &rest)
            != 7
        || zone != 'Z')
        return std::nullopt;
    const std::chrono::year_month_day date {std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // Second 60 is let through for a leap second; 23:59:60 becomes midnight of the next day.
    if (!date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) + Seconds(second);
}

std::optional<SystemTime> readMoment(const SettingsFiles& files, std::string_view name)
{
    const std::string file = files.readPath(name);
    if (!isRegularFile(file))
        return std::nullopt;
    TextEncoding encoding = TextEncoding::Unset;
    // The first line with text decides: if it gives no moment, later lines are not tried.
    for (const std::string& line : loadLines(file, encoding)) {
        if (!line.empty())
            return parseCheckLine(line);
    }
    return std::nullopt;
}

void writeMoment(const SettingsFiles& files, std::string_view name, SystemTime when)
{
    files.makeFolder();
    writeBytes(files.path(name), checkLine(when) + "\r\n");
}

std::optional<SystemTime> lastCheck(const SettingsFiles& files) { return readMoment(files, SettingsFiles::kLastCheck); }

void noteCheck(const SettingsFiles& files, SystemTime when) { writeMoment(files, SettingsFiles::kLastCheck, when); }

bool checkDue(std::optional<SystemTime> last, int days, SystemTime now)
{
    if (days <= 0)
        return false;
    if (!last)
        return true;
    const auto age = now - *last;
    if (age < -std::chrono::hours(24))
        return true;
    // With `days` 7 a check is due from 6 days and 12 hours on.
    return age >= std::chrono::days(days) - std::chrono::hours(12);
}

}  // namespace salvenda::frontend
