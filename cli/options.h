#pragma once
// The console program's command line: what it is asked to do, in Spanish
// words, and how it answers a command line it cannot take.

#include <optional>
#include <string>
#include <vector>

namespace salvenda::cli {

// Exit codes, as --help and the README give them.
constexpr int kExitDone = 0;  // everything done
constexpr int kExitFailures = 1;  // done, but some folder or mirror failed
constexpr int kExitNothingDone = 2;  // no settings, an unusable backup folder, another run works
constexpr int kExitCancelled = 3;  // stopped by SIGINT or SIGTERM
constexpr int kExitUsage = 64;  // the command line could not be taken

enum class Command { Backup, Copy, All, Schedule, Options, Versions, Search, Restore, Verify, Version, Help };

// What a restore does with a different file already in the way.
enum class OnConflict { Skip, Replace, KeepBoth };

// A date given with --fecha: a day, or a day and a time (local).
struct GivenDate {
    int year = 0;
    int month = 0;
    int day = 0;
    std::optional<int> hour;
    int minute = 0;
};

enum class ScheduleAction { Daily, Weekly, Monthly, Remove, Show };

// The days of the month a monthly schedule takes: those every month has, so
// that no month goes without its run (the Task Scheduler and systemd both
// skip a month that lacks the day).
constexpr int kLastMonthDay = 28;

struct ScheduleRequest {
    ScheduleAction action = ScheduleAction::Show;
    int weekday = 0;  // 1 Monday … 7 Sunday, for Weekly
    int hour = 0;
    int minute = 0;
    int monthDay = 0;  // 1 … kLastMonthDay, for Monthly
    // "programar verificar …": the check's own schedule alone. Otherwise a
    // Daily or Weekly request is the backup's, and Remove and Show are both.
    bool check = false;
};

struct Options {
    Command command = Command::Help;
    std::string settingsFolder;  // --ajustes; empty: the program's own (SettingsFiles::ofProgram)
    bool full = false;  // --completo
    std::vector<std::string> leaveOut;  // --sin CARPETA, repeatable
    bool powerOff = false;  // --apagar
    int waitMinutes = 15;  // --espera
    bool quiet = false;  // --silencioso
    bool checkOnly = false;  // --solo-comprobar, with verificar
    // --programado, with todo: the run a schedule starts, which also checks
    // the copies when the last check is older than the options file says.
    bool scheduled = false;
    ScheduleRequest schedule;
    // opciones [CLAVE [VALOR]]: the option to show or set (empty: every
    // one), and the value to give it (nothing: show it). Checked.
    std::string optionKey;
    std::optional<std::string> optionValue;
    // versiones [CARPETA]: the folder whose kept dates to list (empty: every
    // folder of the list).
    std::string versionsFolder;
    // buscar TEXTO: the text names are searched for.
    std::string searchText;
    // restaurar CARPETA [RUTA...]: the folder, the paths inside it (none:
    // all of it), the date (none: the current state), where to (none: the
    // files' own place) and what to do with a different file in the way.
    std::string restoreFolder;
    std::vector<std::string> restorePaths;
    std::optional<GivenDate> restoreDate;
    std::optional<std::string> destination;
    OnConflict onConflict = OnConflict::Skip;
};

struct Parsed {
    std::optional<Options> options;
    std::string error;  // in Spanish, when the command line cannot be taken
};

Parsed parseArguments(const std::vector<std::string>& arguments);

// The whole --help text, in Spanish; `settingsFolder` is the folder of the
// settings in use.
std::string helpText(const std::string& program, const std::string& settingsFolder);

// A date as --fecha takes it: "AAAA-MM-DD" or "AAAA-MM-DD HH:MM".
std::optional<GivenDate> parseGivenDate(const std::string& text);

// The weekday named in Spanish (with or without its accent, any case):
// 1 for "lunes" … 7 for "domingo"; 0 for anything else.
int weekdayNumber(const std::string& name);

}  // namespace salvenda::cli
