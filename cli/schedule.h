#pragma once
// Runs of "todo" on a schedule of the system's own: a systemd user timer
// (salvenda-respaldo.timer with its service) on Linux. Persistent, so that a
// run missed while the computer was off happens at the next start of the
// session. Where the user has no systemd manager, the equivalent crontab line
// is given to the user instead.

#include "cli/options.h"

#include <functional>
#include <string>
#include <vector>

namespace salvenda::cli {

// systemd's OnCalendar= value for the request ("*-*-* 02:30:00", "Mon *-*-* 02:30:00").
std::string calendarValue(const ScheduleRequest& request);
// One argument of ExecStart=, quoted as systemd reads it back.
std::string systemdArgument(const std::string& argument);
// One word for a POSIX shell (crontab lines are run by one).
std::string shellWord(const std::string& word);

// The unit files' contents. `program` is this program's absolute path,
// `settingsFolder` the absolute folder of the settings.
std::string serviceUnit(const std::string& program, const std::string& settingsFolder);
std::string timerUnit(const ScheduleRequest& request);
// The crontab line that does the same where systemd does not run.
std::string crontabLine(const ScheduleRequest& request, const std::string& program, const std::string& settingsFolder);

struct ScheduleOutcome {
    int exitCode = kExitDone;
    std::string message;  // for the user, in Spanish
};

class Scheduler {
public:
    // Runs a program (systemctl) with an argument vector; returns its exit
    // code, -1 when it could not be started, and what it wrote in `output`.
    using Runner = std::function<int(const std::vector<std::string>& arguments, std::string& output)>;

    // `unitFolder`: where the user's units live
    // ($XDG_CONFIG_HOME/systemd/user); `systemctl`: the program to ask.
    Scheduler(std::string unitFolder, std::string systemctl, Runner runner);

    ScheduleOutcome install(const ScheduleRequest& request, const std::string& program,
                            const std::string& settingsFolder);
    ScheduleOutcome remove();
    // The next run and how the last one ended.
    ScheduleOutcome show(const std::string& reportFile);

    static constexpr const char* kServiceName = "salvenda-respaldo.service";
    static constexpr const char* kTimerName = "salvenda-respaldo.timer";

private:
    bool userManagerAnswers(std::string& why);
    int systemctl(std::vector<std::string> arguments, std::string& output);

    std::string m_unitFolder;
    std::string m_systemctl;
    Runner m_runner;
};

}  // namespace salvenda::cli
