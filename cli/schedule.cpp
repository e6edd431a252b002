/*
 * Supplies the words that depend on which run is scheduled (its name, its command words, its
 * messages) and the opening lines of the last report.
 */
#include "cli/schedule.h"

#include "backup/utf8.h"
#include "frontend/textrules.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace salvenda::cli {

const char* scheduleName(ScheduledRun run)
{
    return run == ScheduledRun::Check ? Scheduler::kCheckName : Scheduler::kName;
}

// The systemd unit and the crontab line both take their words from here, so they start the same
// run.
std::vector<std::string> scheduledWords(ScheduledRun run)
{
    if (run == ScheduledRun::Check)
        return {"verificar"};
    return {"todo", "--programado"};
}

const RunWords& runWords(ScheduledRun run)
{
    // Static, so the reference returned stays valid. The texts follow the order of the fields in
    // RunWords, and a change of order there must be made in both.
    static const RunWords backup {"Programado", "Ya no se ejecuta solo.", "No había nada programado.",
                                  "No hay nada programado.", "Programado en"};
    static const RunWords check {"Verificación programada", "La verificación ya no se ejecuta sola.",
                                 "No había ninguna verificación programada.", "No hay ninguna verificación programada.",
                                 "Verificación programada en"};
    return run == ScheduledRun::Check ? check : backup;
}

std::string timedOutWords(const std::string& program) { return program + " no respondió a tiempo y se detuvo"; }

std::string reportLines(const std::string& reportFile)
{
    // Read as the window reads it: the byte-order mark the report starts
    // with is no part of its first line.
    std::ifstream report(backup::pathFromUtf8(reportFile), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    const std::vector<std::string> lines = frontend::splitLines(frontend::decodeText(bytes, nullptr));
    std::string text;
    // The heading goes in with the first line, so a report without lines adds nothing; at most
    // four lines are taken.
    for (std::size_t i = 0; i < 4 && i < lines.size(); ++i) {
        if (i == 0)
            text += "\nÚltimo informe (" + reportFile + "):";
        text += "\n  " + lines[i];
    }
    return text;
}

}  // namespace salvenda::cli
