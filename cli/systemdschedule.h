#pragma once
// The schedule on Linux: a systemd user timer (salvenda-respaldo.timer with
// its service; the check's, salvenda-verificacion.timer). Persistent, so that a run missed while the computer was off
// happens at the next start of the session. Where the user has no systemd
// manager, the equivalent crontab line is given to the user instead.

#include "cli/schedule.h"
#include "platform/systemerror.h"

namespace salvenda::cli {

// systemd's OnCalendar= value for the request ("*-*-* 02:30:00", "Mon *-*-* 02:30:00",
// "*-*-01 03:00:00").
std::string calendarValue(const ScheduleRequest& request);
// One argument of ExecStart= (not the executable), quoted and escaped as
// systemd reads it back.
std::string systemdArgument(const std::string& argument);
// Why systemd would not run the program at `program`; empty when it would.
std::string executableProblem(const std::string& program);
// ExecStart='s value: "<program> --ajustes <settingsFolder> todo --programado"
// (for the check, "… verificar").
std::string execStart(const std::string& program, const std::string& settingsFolder,
                      ScheduledRun run = ScheduledRun::Backup);
// One word for a POSIX shell (crontab lines are run by one).
std::string shellWord(const std::string& word);

// The unit files' contents. `program` is this program's absolute path,
// `settingsFolder` the absolute folder of the settings.
// The run is the request's (runOf).
std::string serviceUnit(const std::string& program, const std::string& settingsFolder,
                        ScheduledRun run = ScheduledRun::Backup);
std::string timerUnit(const ScheduleRequest& request);
// The crontab line that does the same where systemd does not run (the
// request's run).
std::string crontabLine(const ScheduleRequest& request, const std::string& program, const std::string& settingsFolder);

// Where the user's units live: "systemd/user" inside the user's settings
// folder (platform::userConfigFolder: $XDG_CONFIG_HOME, else .config in the
// home folder, HOME's or the account's), which is where systemd's user
// manager looks. An error, and `folder` empty, when neither the variables
// nor the account give a folder.
platform::SystemError userUnitFolder(std::string& folder);

class SystemdScheduler final : public Scheduler {
public:
    // `unitFolder`: where the user's units live
    // ($XDG_CONFIG_HOME/systemd/user); `systemctl`: the program to ask;
    // `run`: the schedule this one makes, removes and shows (a request's
    // `check` is not looked at).
    SystemdScheduler(std::string unitFolder, std::string systemctl, Runner runner,
                     ScheduledRun run = ScheduledRun::Backup);

    ScheduleOutcome install(const ScheduleRequest& request, const std::string& program,
                            const std::string& settingsFolder) override;
    ScheduleOutcome remove() override;
    ScheduleOutcome show(const std::string& reportFile) override;

    static constexpr const char* kServiceName = "salvenda-respaldo.service";
    static constexpr const char* kTimerName = "salvenda-respaldo.timer";
    static constexpr const char* kCheckServiceName = "salvenda-verificacion.service";
    static constexpr const char* kCheckTimerName = "salvenda-verificacion.timer";

private:
    // systemctl's exit code for the user's manager (0: it answers); `why`
    // says what went wrong otherwise.
    int userManagerAnswers(std::string& why);
    int systemctl(std::vector<std::string> arguments, std::string& output);

    std::string m_unitFolder;
    std::string m_systemctl;
    Runner m_runner;
    ScheduledRun m_run;
    std::string m_serviceName;
    std::string m_timerName;
};

}  // namespace salvenda::cli
