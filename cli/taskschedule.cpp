/*
 * Builds the schtasks command lines that make, delete and query one scheduled task, and turns the
 * answers into Spanish messages with an exit code. For an install, taskCommand checks the paths
 * and joins the words the task will run, createArguments wraps that line in the switches for the
 * chosen frequency, and the runner executes the result. A scheduler object handles a single task,
 * whose name is fixed at construction, so install, remove and show agree on it. The output of a
 * query is read by line position, because its labels change with the system's language.
 */
#include "cli/taskschedule.h"

#include "platform/commandline.h"

#include <cstdio>

namespace salvenda::cli {

namespace {

// Both arrays start on Monday and are indexed with weekday - 1, so they must keep the same order:
// weekday 7 gives "SUN" here and "domingo" below.
const char* const kDays[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
const char* const kDayNames[] = {"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"};

// SCHED_S_TASK_HAS_NOT_RUN, the "last result" of a task that never ran.
constexpr const char* kHasNotRun = "267011";

std::string clock(const ScheduleRequest& request)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", request.hour, request.minute);
    return text;
}

// UTF-16 units of a UTF-8 text: one per character, two beyond the first plane.
std::size_t utf16Length(const std::string& text)
{
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of the form 10xxxxxx continue a character and are skipped. A lead byte from 0xF0
        // up opens a four-byte sequence, which takes a surrogate pair in UTF-16: "é" (C3 A9)
        // counts 1, F0 9F 98 80 counts 2.
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Why `path` cannot be part of the task's command line; empty when it can.
// `what` names it ("la carpeta de ajustes").
std::string pathProblem(const std::string& what, const std::string& path)
{
    if (path.empty())
        return what + " está vacía";
    int percents = 0;
    for (const char c : path) {
        if (c == '"')
            return what + " " + path + " tiene comillas (\")";
        // The path is left out of this message, since a line break in it would split the text. The
        // cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
        // pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            return what + " tiene un salto de línea u otro carácter de control";
        if (c == '%')
            ++percents;
    }
    if (percents > 1)
        return what + " " + path
               + " tiene más de un «%», y el Programador de tareas leería «%…%» como una variable de entorno";
    return {};
}

// The lines of a program's output, without their line ends.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final line end adds no empty last line, but empty lines in between are kept:
    // "a\r\n\r\nb\r\n" gives "a", "" and "b". show depends on that, as it finds values by their
    // distance in lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// What schtasks said, on one line.
std::string oneLine(const std::string& output)
{
    std::string said;
    for (const std::string& line : linesOf(output)) {
        const std::string text = trimmed(line);
        if (!text.empty())
            said += (said.empty() ? "" : " ") + text;
    }
    return said.empty() ? "no dijo por qué" : said;
}

// The value of a "Label:   value" line of schtasks' list.
std::string valueOf(const std::string& line)
{
    // Cut at the first colon only, so a value with colons of its own, such as a time of 02:30:00,
    // stays whole.
    const auto colon = line.find(':');
    return colon == std::string::npos ? std::string() : trimmed(line.substr(colon + 1));
}

}  // namespace

TaskCommand taskCommand(const std::string& program, const std::string& settingsFolder, ScheduledRun run)
{
    for (const auto& [what, path] :
         {std::pair {"la ruta del programa", &program}, std::pair {"la carpeta de ajustes", &settingsFolder}}) {
        if (const std::string problem = pathProblem(what, *path); !problem.empty())
            return {{}, "No se puede programar: " + problem + "."};
    }
    std::vector<std::string> words {program, "--ajustes", settingsFolder};
    for (const std::string& word : scheduledWords(run))
        words.push_back(word);
    std::string line = platform::commandLineOf<char>(words);
    // Measured after quoting, because the added quotes count towards the limit too: 261 units
    // pass, 262 are refused.
    if (const std::size_t length = utf16Length(line); length > kLongestTaskCommand) {
        return {{},
                "No se puede programar: la orden de la tarea (" + line + ") tiene " + std::to_string(length)
                    + " caracteres y schtasks admite " + std::to_string(kLongestTaskCommand)
                    + " como mucho. Lleve el programa o los ajustes a una carpeta de ruta más corta."};
    }
    return {std::move(line), {}};
}

std::vector<std::string> createArguments(const ScheduleRequest& request, const std::string& taskLine)
{
    // /F makes schtasks overwrite a task of the same name without asking, so a second install
    // replaces the earlier schedule.
    std::vector<std::string> arguments {"/Create", "/F", "/TN", scheduleName(runOf(request)), "/SC"};
    // The range test guards the kDays lookup; a weekly request with a weekday outside 1 to 7 falls
    // through to DAILY.
    if (request.action == ScheduleAction::Weekly && request.weekday >= 1 && request.weekday <= 7) {
        arguments.insert(arguments.end(), {"WEEKLY", "/D", kDays[request.weekday - 1]});
    } else if (request.action == ScheduleAction::Monthly) {
        arguments.insert(arguments.end(), {"MONTHLY", "/D", std::to_string(request.monthDay)});
    } else {
        arguments.push_back("DAILY");
    }
    // The whole task line stays one element, since schtasks takes it as the single value of /TR.
    arguments.insert(arguments.end(), {"/ST", clock(request), "/TR", taskLine});
    return arguments;
}

std::string scheduleWords(const ScheduleRequest& request)
{
    if (request.action == ScheduleAction::Monthly)
        return "el día " + std::to_string(request.monthDay) + " de cada mes a las " + clock(request);
    // Falls back to "día" in the same cases where createArguments falls back to DAILY, so the
    // schedule told to the user is the one that was made.
    const std::string when = request.action == ScheduleAction::Weekly && request.weekday >= 1 && request.weekday <= 7
                                 ? kDayNames[request.weekday - 1]
                                 : "día";
    return "cada " + when + " a las " + clock(request);
}

TaskScheduler::TaskScheduler(std::string schtasks, Runner runner, ScheduledRun run)
    : m_schtasks(std::move(schtasks))
    , m_runner(std::move(runner))
    , m_run(run)
    , m_name(scheduleName(run))
{ }

int TaskScheduler::schtasks(std::vector<std::string> arguments, std::string& output)
{
    arguments.insert(arguments.begin(), m_schtasks);
    output.clear();
    return m_runner(arguments, output);
}

// Tells three cases apart: a timeout, a negative code for a program that could not be run, and a
// positive exit code from schtasks itself. `what` is read only in the last, so callers that have
// already seen a negative code pass it empty.
ScheduleOutcome TaskScheduler::failed(int code, const std::string& output, const std::string& what) const
{
    if (code == kTimedOut)
        return {kExitNothingDone, timedOutWords(m_schtasks) + "."};
    if (code < 0)
        return {kExitNothingDone, "No se pudo ejecutar " + m_schtasks + " (" + oneLine(output) + ")."};
    return {kExitNothingDone, what + " (código " + std::to_string(code) + "): " + oneLine(output)};
}

ScheduleOutcome TaskScheduler::install(const ScheduleRequest& given, const std::string& program,
                                       const std::string& settingsFolder)
{
    ScheduleRequest request = given;
    // createArguments takes the task's name from the request, while remove and show use m_name.
    // Setting `check` from m_run keeps both names the same, whatever the caller left in it.
    request.check = m_run == ScheduledRun::Check;
    const TaskCommand command = taskCommand(program, settingsFolder, m_run);
    if (!command.refusal.empty())
        return {kExitNothingDone, command.refusal};
    std::string output;
    if (const int code = schtasks(createArguments(request, command.line), output); code != 0)
        return failed(code, output, "El Programador de tareas no aceptó la tarea " + m_name);
    return {kExitDone, std::string(runWords(m_run).installed) + ": " + scheduleWords(request) + " (tarea " + m_name
                           + " del Programador de tareas)"};
}

ScheduleOutcome TaskScheduler::remove()
{
    std::string output;
    const int code = schtasks({"/Delete", "/F", "/TN", m_name}, output);
    if (code == 0)
        return {kExitDone, runWords(m_run).removed};
    if (code < 0)
        return failed(code, output, {});
    // Refused: either there is no such task, or it could not be removed.
    std::string query;
    // The query's exit code settles it without reading translated text. If it fails too, there was
    // no task and the outcome is kExitDone; if it gives 0, the task is still there and the
    // deletion's own code and output are reported.
    const int queried = schtasks({"/Query", "/TN", m_name}, query);
    if (queried < 0)
        return failed(queried, query, {});
    if (queried != 0)
        return {kExitDone, runWords(m_run).noneToRemove};
    return failed(code, output, "El Programador de tareas no quitó la tarea " + m_name);
}

ScheduleOutcome TaskScheduler::show(const std::string& reportFile)
{
    std::string output;
    const int code = schtasks({"/Query", "/TN", m_name, "/V", "/FO", "LIST"}, output);
    if (code < 0)
        return failed(code, output, {});
    // A positive code is taken as "no such task", which is an answer and not an error, hence
    // kExitDone.
    if (code != 0)
        return {kExitDone, runWords(m_run).noneShown};
    // Only the list itself tells that the task is there: an exit code 0
    // with no list (a schtasks that does nothing, as some stand-ins do)
    // tells nothing.
    if (output.find(m_name) == std::string::npos) {
        return {kExitNothingDone, "No se sabe si hay algo programado: " + m_schtasks
                                      + " terminó sin error pero no describió la tarea " + m_name + " ("
                                      + (trimmed(output).empty() ? "no escribió nada" : oneLine(output)) + ")."};
    }
    std::string message = std::string(runWords(m_run).shownAt) + " el Programador de tareas (tarea " + m_name + ").";
    // The list's labels are in the system's language, its order is fixed:
    // the task's name, the next run, then three lines on, the last result.
    // A list of another shape is given as schtasks wrote it.
    const std::vector<std::string> lines = linesOf(output);
    std::size_t name = 0;
    while (name < lines.size() && valueOf(lines[name]) != "\\" + m_name)
        ++name;
    // With the name at index 2, the next run is at 3 and the last result at 7, so at least 8 lines
    // are needed. When no line matches, name ends at lines.size() and this test fails as well,
    // which leads to the raw list.
    if (name + 5 < lines.size()) {
        if (const std::string next = valueOf(lines[name + 1]); !next.empty())
            message += "\nPróxima ejecución: " + next;
        if (const std::string last = valueOf(lines[name + 5]); !last.empty() && last != kHasNotRun)
            message += "\nCódigo de salida de la última ejecución: " + last;
    } else {
        for (const std::string& line : lines) {
            if (!trimmed(line).empty())
                message += "\n  " + trimmed(line);
        }
    }
    return {kExitDone, message + reportLines(reportFile)};
}

}  // namespace salvenda::cli
