#pragma once
// Keeps the account of a run beside the settings, worded in Spanish: the
// report file after each step, and the notice that the window's next start
// tells when an unattended run had problems. The window and the console
// program give it to the run alike; the run decides when it is used.

#include "backup/runjob.h"
#include "frontend/settingsfiles.h"

#include <string>
#include <string_view>

namespace salvenda::frontend {

// The whole account of a run so far: the backup's, then the copy's.
std::string runAccount(const backup::RunSettings& settings, const backup::RunOutcome& outcome,
                       std::chrono::system_clock::time_point when);
// What stopped a run that ended Failed, on one line starting "ERROR".
std::string failureLine(const backup::RunFailure& failure);
// The few words the next start tells of a run that had problems: a first
// line naming the run (noticeHeadline), then a line or two of what went
// wrong. The file stays plain text, which older versions show whole.
std::string runNotice(const backup::RunSettings& settings, const backup::RunOutcome& outcome);
// The first line of a run's notice, which names the run by its kind.
std::string noticeHeadline(backup::RunKind kind);

// A notice as the window tells it: the headline (the run it was) and what
// went wrong. A notice of a single line, as older versions wrote, does not
// say which run it was: it gets a headline that names none.
struct NoticeParts {
    std::string headline;
    std::string text;
};
NoticeParts splitNotice(std::string_view notice);

class SettingsRunRecorder final : public backup::RunRecorder {
public:
    explicit SettingsRunRecorder(SettingsFiles files);

    // Each returns the failure's text ("Cannot create file …", or that the
    // user's settings folder could not be made), or nothing.
    std::string saveReport(const backup::RunSettings& settings, const backup::RunOutcome& outcome) override;
    std::string saveNotice(const backup::RunSettings& settings, const backup::RunOutcome& outcome) override;

private:
    SettingsFiles m_files;
};

}  // namespace salvenda::frontend
