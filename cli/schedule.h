#pragma once
// Runs of "todo" (and of "verificar", on a schedule of its own) on a
// schedule of the system's own: "programar" installs it, removes it or tells
// how it stands. Each system has its scheduler
// (a systemd user timer on Linux, the Task Scheduler on Windows); both ask
// the system's program through an argument vector, through a Runner that
// tests replace to see exactly what would be run.

#include "cli/options.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace salvenda::cli {

struct ScheduleOutcome {
    int exitCode = kExitDone;
    std::string message;  // for the user, in Spanish
};

// What a Runner returns for a program that did not end by itself.
constexpr int kNotStarted = -1;  // `output` says why
constexpr int kTimedOut = -2;  // it ran past its time limit and was stopped

// Runs a program with an argument vector; returns its exit code (or one of
// the two above), and in `output` what it wrote (or, when it could not be
// started, why).
using Runner = std::function<int(const std::vector<std::string>& arguments, std::string& output)>;

// What a schedule runs: the backup and the copy ("todo --programado", which
// also checks the copies when a check is due), or the check of the copies
// ("verificar"). Each has its own schedule, under its own name.
enum class ScheduledRun { Backup, Check };

// The run a request is about: the check's for "programar verificar …".
inline ScheduledRun runOf(const ScheduleRequest& request)
{
    return request.check ? ScheduledRun::Check : ScheduledRun::Backup;
}

// The schedule's name, the same on every system: "salvenda-respaldo",
// "salvenda-verificacion".
const char* scheduleName(ScheduledRun run);
// The scheduled run's words after "--ajustes <folder>".
std::vector<std::string> scheduledWords(ScheduledRun run);

// The words of each schedule's messages, in Spanish.
struct RunWords {
    const char* installed;  // "Programado", before ": <when>"
    const char* removed;  // "Ya no se ejecuta solo."
    const char* noneToRemove;  // "No había nada programado."
    const char* noneShown;  // "No hay nada programado."
    const char* shownAt;  // "Programado en", before the place
};
const RunWords& runWords(ScheduledRun run);

// "<program> no respondió a tiempo y se detuvo", for a kTimedOut.
std::string timedOutWords(const std::string& program);

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // `program` is this program's absolute path, `settingsFolder` the
    // absolute folder of the settings; the scheduled run is
    // "<program> --ajustes <settingsFolder> " and the run's words
    // (scheduledWords).
    virtual ScheduleOutcome install(const ScheduleRequest& request, const std::string& program,
                                    const std::string& settingsFolder) = 0;
    virtual ScheduleOutcome remove() = 0;
    // The next run and how the last one ended, with the first lines of the
    // last report (`reportFile`).
    virtual ScheduleOutcome show(const std::string& reportFile) = 0;

    // The schedules' names, the same on every system: the backup's and the
    // check's.
    static constexpr const char* kName = "salvenda-respaldo";
    static constexpr const char* kCheckName = "salvenda-verificacion";
};

// The first lines of the last report, for show().
std::string reportLines(const std::string& reportFile);

}  // namespace salvenda::cli
