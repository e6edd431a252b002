#pragma once
// The schedule on Windows: the Task Scheduler's task "salvenda-respaldo"
// (the check's, "salvenda-verificacion"), made, removed and read through
// schtasks.exe. The task runs as the user
// who made it, while that user is logged on. Unlike the systemd timer, a
// run missed while the computer was off is not made up later: schtasks
// /Create has no switch for it.

#include "cli/schedule.h"

namespace salvenda::cli {

// The task's command line (schtasks' /TR): "<program> --ajustes <folder>
// todo --programado" (the check's, "… verificar"), each word quoted as the
// program's C runtime splits it back.
struct TaskCommand {
    std::string line;  // empty when refused
    std::string refusal;  // why, in Spanish
};
// Refused for a path the Task Scheduler would not hand back whole: one with
// a double quote or a control character (no Windows name holds one), one
// with two "%" (the Task Scheduler reads "%NAME%" as an environment
// variable), or a line longer than schtasks takes.
TaskCommand taskCommand(const std::string& program, const std::string& settingsFolder,
                        ScheduledRun run = ScheduledRun::Backup);

// The longest /TR schtasks takes, in UTF-16 units.
constexpr std::size_t kLongestTaskCommand = 261;

// schtasks' words that make the task (after the program's own name); the
// task is the request's run's (runOf).
std::vector<std::string> createArguments(const ScheduleRequest& request, const std::string& taskLine);

// "cada día a las 02:30", "cada domingo a las 03:15", "el día 1 de cada mes
// a las 03:00".
std::string scheduleWords(const ScheduleRequest& request);

class TaskScheduler final : public Scheduler {
public:
    // `schtasks`: the program to ask; `run`: the task this one makes,
    // removes and shows (a request's `check` is not looked at).
    TaskScheduler(std::string schtasks, Runner runner, ScheduledRun run = ScheduledRun::Backup);

    ScheduleOutcome install(const ScheduleRequest& request, const std::string& program,
                            const std::string& settingsFolder) override;
    ScheduleOutcome remove() override;
    ScheduleOutcome show(const std::string& reportFile) override;

private:
    int schtasks(std::vector<std::string> arguments, std::string& output);
    ScheduleOutcome failed(int code, const std::string& output, const std::string& what) const;

    std::string m_schtasks;
    Runner m_runner;
    ScheduledRun m_run;
    std::string m_name;
};

}  // namespace salvenda::cli
