#include "cli/systemdschedule.h"

#include "platform/configfolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace salvenda::cli {

namespace {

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
    out.close();
    return static_cast<bool>(out);
}

std::string firstLine(const std::string& text)
{
    const auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

std::string calendarValue(const ScheduleRequest& request)
{
    std::string value;
    if (request.action == ScheduleAction::Weekly && request.weekday >= 1 && request.weekday <= 7)
        value = std::string(kWeekdays[request.weekday - 1]) + " ";
    return value + "*-*-* " + twoDigits(request.hour) + ":" + twoDigits(request.minute) + ":00";
}

std::string systemdArgument(const std::string& argument)
{
    // Double quotes with C-style escapes; "%" starts a specifier and "$" a
    // variable in ExecStart=, so both are doubled.
    std::string quoted = "\"";
    for (const char c : argument) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        case '$':
            quoted += "$$";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + "\"";
}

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

std::string serviceUnit(const std::string& program, const std::string& settingsFolder)
{
    return "[Unit]\n"
           "Description=salvenda: respaldo y copia en las carpetas espejo\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           "ExecStart="
           + systemdArgument(program) + " " + systemdArgument("--ajustes") + " " + systemdArgument(settingsFolder) + " "
           + systemdArgument("todo")
           + "\n"
             "Nice=10\n"
             "IOSchedulingClass=idle\n";
}

std::string timerUnit(const ScheduleRequest& request)
{
    return "[Unit]\n"
           "Description=salvenda: respaldo programado\n"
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
    const std::string day = request.action == ScheduleAction::Weekly ? std::to_string(request.weekday % 7) : "*";
    std::string command = shellWord(program) + " --ajustes " + shellWord(settingsFolder) + " todo";
    // cron ends the command at an unescaped "%".
    std::string escaped;
    for (const char c : command) {
        if (c == '%')
            escaped += '\\';
        escaped += c;
    }
    return std::to_string(request.minute) + " " + std::to_string(request.hour) + " * * " + day + " " + escaped;
}

platform::SystemError userUnitFolder(std::string& folder)
{
    const platform::SystemError error = platform::userConfigFolder(folder);
    if (!error)
        folder += "/systemd/user";
    return error;
}

SystemdScheduler::SystemdScheduler(std::string unitFolder, std::string systemctl, Runner runner)
    : m_unitFolder(std::move(unitFolder))
    , m_systemctl(std::move(systemctl))
    , m_runner(std::move(runner))
{ }

int SystemdScheduler::systemctl(std::vector<std::string> arguments, std::string& output)
{
    arguments.insert(arguments.begin(), {m_systemctl, "--user"});
    return m_runner(arguments, output);
}

bool SystemdScheduler::userManagerAnswers(std::string& why)
{
    std::string output;
    const int code = systemctl({"show-environment"}, output);
    why = code < 0 ? "no se encontró systemctl" : firstLine(output);
    return code == 0;
}

ScheduleOutcome SystemdScheduler::install(const ScheduleRequest& request, const std::string& program,
                                          const std::string& settingsFolder)
{
    std::string why;
    if (!userManagerAnswers(why)) {
        return {kExitNothingDone, "No hay un systemd de usuario que ejecute tareas programadas (" + why
                                      + ").\nPara programarlo con cron, añada esta línea con «crontab -e»:\n"
                                      + crontabLine(request, program, settingsFolder)};
    }
    std::error_code error;
    std::filesystem::create_directories(m_unitFolder, error);
    const std::filesystem::path folder(m_unitFolder);
    if (error || !writeWhole(folder / kServiceName, serviceUnit(program, settingsFolder))
        || !writeWhole(folder / kTimerName, timerUnit(request))) {
        return {kExitNothingDone, "No se pudieron escribir las unidades en " + m_unitFolder
                                      + (error ? " (" + error.message() + ")" : std::string())};
    }
    std::string output;
    if (systemctl({"daemon-reload"}, output) != 0 || systemctl({"enable", "--now", kTimerName}, output) != 0)
        return {kExitNothingDone, "systemd no aceptó el temporizador " + std::string(kTimerName) + ": " + output};
    return {kExitDone, "Programado: " + calendarValue(request) + " (" + (folder / kTimerName).string() + ")"};
}

ScheduleOutcome SystemdScheduler::remove()
{
    std::string output;
    std::string why;
    const bool manager = userManagerAnswers(why);
    if (manager)
        systemctl({"disable", "--now", kTimerName}, output);
    std::error_code error;
    const std::filesystem::path folder(m_unitFolder);
    const bool hadTimer = std::filesystem::remove(folder / kTimerName, error);
    std::filesystem::remove(folder / kServiceName, error);
    if (manager)
        systemctl({"daemon-reload"}, output);
    return {kExitDone, hadTimer ? "Ya no se ejecuta solo." : "No había nada programado."};
}

ScheduleOutcome SystemdScheduler::show(const std::string& reportFile)
{
    const std::filesystem::path timer = std::filesystem::path(m_unitFolder) / kTimerName;
    std::error_code error;
    if (!std::filesystem::exists(timer, error))
        return {kExitDone, "No hay nada programado."};
    std::string message = "Programado en " + timer.string() + ".";
    std::string output;
    if (systemctl({"show", kTimerName, "--property=NextElapseUSecRealtime", "--value"}, output) == 0
        && !firstLine(output).empty())
        message += "\nPróxima ejecución: " + firstLine(output);
    output.clear();
    if (systemctl({"show", kServiceName, "--property=ExecMainStatus", "--value"}, output) == 0
        && !firstLine(output).empty())
        message += "\nCódigo de salida de la última ejecución: " + firstLine(output);
    return {kExitDone, message + reportLines(reportFile)};
}

}  // namespace salvenda::cli
