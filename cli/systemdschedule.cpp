/*
 * Keeps a schedule as two systemd user units, a timer and the service it starts, and offers a
 * crontab line where systemd cannot be used. The text functions build each unit from the request,
 * the program's path and the settings folder, with every word of the command escaped for the
 * reader it is meant for. The scheduler writes or deletes the files and then has systemctl load
 * the change, through the runner it was given. A runner's result can be an exit code or a negative
 * value, and a timeout is told apart from the other failures throughout.
 */
#include "cli/systemdschedule.h"

#include "backup/utf8.h"
#include "platform/configfolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace salvenda::cli {

namespace {

// Indexed by weekday - 1; OnCalendar= takes these English names.
const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

std::string twoDigits(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

bool writeWhole(const std::filesystem::path& path, const std::string& text)
{
    // The unit files are the user's own configuration, small and rewritten
    // whole by every "programar"; a short write is caught by the check of
    // the stream and the verification systemd makes when it loads them.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test pushes out what is still buffered, so a late failure such as a full
    // disk shows in the stream's state.
    out.close();
    return static_cast<bool>(out);
}

std::string firstLine(const std::string& text)
{
    const auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

// For 9:05, a daily request gives "*-*-* 09:05:00", a weekly one with weekday 3 "Wed *-*-*
// 09:05:00" and a monthly one for day 5 "*-*-05 09:05:00". The range check on the weekday guards
// the index into kWeekdays.
std::string calendarValue(const ScheduleRequest& request)
{
    std::string value;
    if (request.action == ScheduleAction::Weekly && request.weekday >= 1 && request.weekday <= 7)
        value = std::string(kWeekdays[request.weekday - 1]) + " ";
    const std::string day = request.action == ScheduleAction::Monthly ? twoDigits(request.monthDay) : "*";
    return value + "*-*-" + day + " " + twoDigits(request.hour) + ":" + twoDigits(request.minute) + ":00";
}

namespace {

// A byte as systemd's C-style escape reads it back ("\xe9").
std::string hexEscape(unsigned char byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    return text;
}

// A word of ExecStart= in double quotes: "%" starts a specifier in every
// word, so it is doubled; control characters, DEL and, in a text that is not
// UTF-8 (systemd ignores a line that is not), every byte beyond ASCII are
// written as C-style escapes. `variables`: the word is an argument, where
// "$" starts a variable and so is doubled; the executable's path is taken
// as it stands.
std::string quotedWord(const std::string& word, bool variables)
{
    // Judged over the whole word: a single invalid byte makes every byte beyond ASCII in it an
    // escape, while a valid "ñ" is kept as it is.
    const bool utf8 = backup::isValidUtf8(word);
    std::string quoted = "\"";
    for (const char c : word) {
        // A plain char may be signed; without the cast, bytes from 0x80 up would be negative and
        // compare wrongly below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            quoted += std::string("\\") + c;
        else if (c == '%')
            quoted += "%%";
        else if (c == '$' && variables)
            quoted += "$$";
        else if (c == '\n')
            quoted += "\\n";
        else if (c == '\t')
            quoted += "\\t";
        else if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && !utf8))
            quoted += hexEscape(byte);
        else
            quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string systemdArgument(const std::string& argument) { return quotedWord(argument, true); }

// Empty when systemd can take the path. Otherwise a phrase without a full stop, which install()
// sets into its own sentence.
std::string executableProblem(const std::string& program)
{
    // systemd refuses to run an executable whose path holds a quote, a
    // backslash or a control character ("Executable name contains special
    // characters"), however it is written.
    for (const char c : program) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\'' || c == '\\' || byte < 0x20 || byte == 0x7f) {
            return "la ruta del programa " + program
                   + " tiene comillas, una barra invertida o un carácter de control, y systemd no ejecuta un "
                     "programa cuya ruta los tenga";
        }
    }
    return {};
}

std::string execStart(const std::string& program, const std::string& settingsFolder, ScheduledRun run)
{
    // The executable's path is not read for variables, but the program's
    // first argument (its own name) is: where the path holds a "$", the
    // name is given apart ("@"), escaped as an argument.
    std::string line = quotedWord(program, false);
    // For /opt/a$b the line starts @"/opt/a$b" "/opt/a$$b": first the file to run, then the name
    // it is given.
    if (program.find('$') != std::string::npos)
        line = "@" + line + " " + systemdArgument(program);
    line += " " + systemdArgument("--ajustes") + " " + systemdArgument(settingsFolder);
    for (const std::string& word : scheduledWords(run))
        line += " " + systemdArgument(word);
    return line;
}

// Nothing is special to the shell inside single quotes except the closing quote itself, so that
// one is written by closing, adding an escaped quote and opening again: it's becomes 'it'\''s'.
std::string shellWord(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// KillMode=process: the listener of a notification's button (platform/
// notify.h) stays once the run has ended, which systemd would otherwise end
// with it.
std::string serviceUnit(const std::string& program, const std::string& settingsFolder, ScheduledRun run)
{
    // There is no [Install] section because the timer starts this service. With oneshot, systemd
    // counts the unit as starting until the program exits. Nice and the idle class let other work
    // go first.
    return std::string("[Unit]\n"
                       "Description=salvenda: ")
           + (run == ScheduledRun::Check ? "verificación de las copias" : "respaldo y copia en las carpetas espejo")
           + "\n"
             "\n"
             "[Service]\n"
             "Type=oneshot\n"
             "ExecStart="
           + execStart(program, settingsFolder, run)
           + "\n"
             "KillMode=process\n"
             "Nice=10\n"
             "IOSchedulingClass=idle\n";
}

// The timer names no Unit=, so systemd starts the service that shares its name up to the suffix;
// the two file names must keep matching. Persistent=true makes up a run missed while the timer was
// inactive, and WantedBy= is what "enable" links the timer to.
std::string timerUnit(const ScheduleRequest& request)
{
    return std::string("[Unit]\n"
                       "Description=salvenda: ")
           + (request.check ? "verificación programada" : "respaldo programado")
           + "\n"
             "\n"
             "[Timer]\n"
             "OnCalendar="
           + calendarValue(request)
           + "\n"
             "Persistent=true\n"
             "\n"
             "[Install]\n"
             "WantedBy=timers.target\n";
}

std::string crontabLine(const ScheduleRequest& request, const std::string& program, const std::string& settingsFolder)
{
    // Cron's Sunday is 0 here, hence the remainder: 7 becomes 0, and 1 to 6 stay. Sunday at 9:05
    // starts "5 9 * * 0".
    const std::string day = request.action == ScheduleAction::Weekly ? std::to_string(request.weekday % 7) : "*";
    const std::string monthDay = request.action == ScheduleAction::Monthly ? std::to_string(request.monthDay) : "*";
    std::string command = shellWord(program) + " --ajustes " + shellWord(settingsFolder);
    for (const std::string& word : scheduledWords(runOf(request)))
        command += " " + word;
    // cron ends the command at an unescaped "%".
    std::string escaped;
    for (const char c : command) {
        if (c == '%')
            escaped += '\\';
        escaped += c;
    }
    return std::to_string(request.minute) + " " + std::to_string(request.hour) + " " + monthDay + " * " + day + " "
           + escaped;
}

// On an error the suffix is not added and the error goes back to the caller, who must check it
// before using the folder.
platform::SystemError userUnitFolder(std::string& folder)
{
    const platform::SystemError error = platform::userConfigFolder(folder);
    if (!error)
        folder += "/systemd/user";
    return error;
}

SystemdScheduler::SystemdScheduler(std::string unitFolder, std::string systemctl, Runner runner, ScheduledRun run)
    : m_unitFolder(std::move(unitFolder))
    , m_systemctl(std::move(systemctl))
    , m_runner(std::move(runner))
    , m_run(run)
    , m_serviceName(run == ScheduledRun::Check ? kCheckServiceName : kServiceName)
    , m_timerName(run == ScheduledRun::Check ? kCheckTimerName : kTimerName)
{ }

// Puts the program and "--user" in front, so callers pass only the subcommand and its words. The
// result is the runner's own, kNotStarted and kTimedOut included.
int SystemdScheduler::systemctl(std::vector<std::string> arguments, std::string& output)
{
    arguments.insert(arguments.begin(), {m_systemctl, "--user"});
    return m_runner(arguments, output);
}

int SystemdScheduler::userManagerAnswers(std::string& why)
{
    std::string output;
    const int code = systemctl({"show-environment"}, output);
    // kTimedOut is negative too, so it has to be tested before code < 0. On success this holds the
    // first line of the environment, so it is of use only when the code is not 0.
    why = code == kTimedOut ? timedOutWords(m_systemctl) : code < 0 ? "no se encontró systemctl" : firstLine(output);
    return code;
}

// Nothing is written until the user manager has answered and the program's path is known to be
// acceptable. A manager that fails to answer properly, or a refused path, leads to a crontab line
// for the user to add; a timeout only tells of itself.
ScheduleOutcome SystemdScheduler::install(const ScheduleRequest& given, const std::string& program,
                                          const std::string& settingsFolder)
{
    ScheduleRequest request = given;
    // The scheduler's own run wins over the request's flag, so the timer's description and the
    // crontab line agree with the service.
    request.check = m_run == ScheduledRun::Check;
    std::string why;
    if (const int code = userManagerAnswers(why); code == kTimedOut) {
        return {kExitNothingDone, "No se pudo programar: " + why + "."};
    } else if (code != 0) {
        return {kExitNothingDone, "No hay un systemd de usuario que ejecute tareas programadas (" + why
                                      + ").\nPara programarlo con cron, añada esta línea con «crontab -e»:\n"
                                      + crontabLine(request, program, settingsFolder)};
    }
    if (const std::string problem = executableProblem(program); !problem.empty()) {
        return {kExitNothingDone, "No se puede programar con systemd: " + problem
                                      + ".\nPara programarlo con cron, añada esta línea con «crontab -e»:\n"
                                      + crontabLine(request, program, settingsFolder)};
    }
    std::error_code error;
    std::filesystem::create_directories(m_unitFolder, error);
    const std::filesystem::path folder(m_unitFolder);
    if (error || !writeWhole(folder / m_serviceName, serviceUnit(program, settingsFolder, m_run))
        || !writeWhole(folder / m_timerName, timerUnit(request))) {
        return {kExitNothingDone, "No se pudieron escribir las unidades en " + m_unitFolder
                                      + (error ? " (" + error.message() + ")" : std::string())};
    }
    // systemd has to read the new files before it can enable the timer. If either call fails, the
    // files stay where they were written.
    std::string output;
    int code = systemctl({"daemon-reload"}, output);
    if (code == 0)
        code = systemctl({"enable", "--now", m_timerName}, output);
    if (code != 0) {
        return {kExitNothingDone, "systemd no aceptó el temporizador " + m_timerName + ": "
                                      + (code == kTimedOut ? timedOutWords(m_systemctl) : output)};
    }
    return {kExitDone, std::string(runWords(m_run).installed) + ": " + calendarValue(request) + " ("
                           + (folder / m_timerName).string() + ")"};
}

// The timer is disabled while its file still exists, then the files are deleted, then systemd
// reloads to forget them. Without a manager that answers, the files are deleted all the same.
// After a timeout no further call is made, so the user does not wait twice.
ScheduleOutcome SystemdScheduler::remove()
{
    std::string output;
    std::string why;
    const int answer = userManagerAnswers(why);
    bool timedOut = answer == kTimedOut;
    if (answer == 0)
        timedOut = systemctl({"disable", "--now", m_timerName}, output) == kTimedOut;
    std::error_code error;
    const std::filesystem::path folder(m_unitFolder);
    const bool hadTimer = std::filesystem::remove(folder / m_timerName, error);
    std::filesystem::remove(folder / m_serviceName, error);
    if (answer == 0 && !timedOut)
        timedOut = systemctl({"daemon-reload"}, output) == kTimedOut;
    // What is reported depends on whether a timer file was deleted, not on what systemctl
    // answered.
    std::string message = hadTimer ? runWords(m_run).removed : runWords(m_run).noneToRemove;
    if (timedOut)
        message += "\n(" + timedOutWords(m_systemctl) + "; systemd deja el temporizador al recargar sus unidades.)";
    return {kExitDone, message};
}

ScheduleOutcome SystemdScheduler::show(const std::string& reportFile)
{
    const std::filesystem::path timer = std::filesystem::path(m_unitFolder) / m_timerName;
    std::error_code error;
    // The file alone decides whether there is a schedule; systemd is asked only for details, and
    // those it does not give are left out.
    if (!std::filesystem::exists(timer, error))
        return {kExitDone, runWords(m_run).noneShown};
    std::string message = std::string(runWords(m_run).shownAt) + " " + timer.string() + ".";
    std::string output;
    int code = systemctl({"show", m_timerName, "--property=NextElapseUSecRealtime", "--value"}, output);
    if (code == 0 && !firstLine(output).empty())
        message += "\nPróxima ejecución: " + firstLine(output);
    // After a timeout the second question is skipped. Clearing the output keeps the next run's
    // date from being taken for an exit code.
    if (code != kTimedOut) {
        output.clear();
        code = systemctl({"show", m_serviceName, "--property=ExecMainStatus", "--value"}, output);
        if (code == 0 && !firstLine(output).empty())
            message += "\nCódigo de salida de la última ejecución: " + firstLine(output);
    }
    if (code == kTimedOut)
        message += "\n(" + timedOutWords(m_systemctl) + ".)";
    // The report is read from its file, so it is added even when systemctl gave no answer.
    return {kExitDone, message + reportLines(reportFile)};
}

}  // namespace salvenda::cli
