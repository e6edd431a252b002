/*
 * Prepares a verification from the saved settings and records its outcome there afterwards.
 * verifyRequest builds what the verification needs, and keepVerifyReport takes the finished report
 * with its account text; SettingsFiles is the store for both.
 */
#include "frontend/verifyrun.h"

#include "frontend/lastcheck.h"
#include "frontend/verifytexts.h"

#include <string>

namespace salvenda::frontend {

std::optional<backup::VerifyRequest> verifyRequest(const SettingsFiles& files, bool checkOnly,
                                                   std::vector<OptionProblem>* problems)
{
    TextBuffer buffer;
    auto backupFolder = files.loadPath(SettingsFiles::kBackupFolder, buffer);
    // Without a backup folder there is no request, and `problems` is left untouched.
    if (!backupFolder)
        return std::nullopt;
    // Each mirror name adds an entry, empty when no path loads, so the first entry stays mirror 1.
    backup::VerifyRequest request;
    request.backupFolder = std::move(*backupFolder);
    // A remote mirror is checked by the caller's remote checker.
    for (const auto name : {SettingsFiles::kMirror1, SettingsFiles::kMirror2})
        request.mirrors.push_back(files.loadPath(name, buffer).value_or(std::string()));
    request.checkOnly = checkOnly;
    request.versions = versionRule(OptionsFile::load(files), problems);
    return request;
}

bool keepVerifyReport(const SettingsFiles& files, const backup::VerifyReport& report, std::string_view account,
                      std::chrono::system_clock::time_point ended)
{
    // A busy report leaves the stored report, the notice and the last check as they were.
    if (report.busy)
        return false;
    files.writeVerifyReport(account);
    if (const std::string notice = verifytexts::notice(report); !notice.empty())
        files.addToNotice(notice);
    if (countsAsCheck(report))
        noteCheck(files, ended);
    return true;
}

}  // namespace salvenda::frontend
