/*
 * Joins the texts of backupsummary and mirrorcopytexts for a run that made both steps.
 */
#include "frontend/sequenceaccount.h"

#include "frontend/backupsummary.h"
#include "frontend/mirrorcopytexts.h"

namespace salvenda::frontend {

std::string sequenceAccount(const backup::RunReport& report, const std::string& backupFolder,
                            std::chrono::system_clock::time_point when,
                            const std::vector<backup::MirrorOutcome>& outcomes, const std::string& backup)
{
    return backupsummary::fullText(report, backupFolder, when) + "\nCopia en las carpetas espejo:\n"
           + mirrorcopytexts::summary(outcomes, backup) + "\n";
}

std::string sequenceNotice(const backup::RunReport& report, const std::vector<backup::MirrorOutcome>& outcomes)
{
    // A complete copy adds nothing. The added sentence starts with a space, not a break, so it
    // follows on from the headline.
    return backupsummary::headline(report)
           + (mirrorcopytexts::allCopied(outcomes) ? "" : " La copia en las carpetas espejo no se completó.");
}

}  // namespace salvenda::frontend
