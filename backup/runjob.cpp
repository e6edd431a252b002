#include "backup/runjob.h"

#include "backup/shutdown.h"
#include "platform/poweroff.h"

#include <algorithm>
#include <exception>
#include <new>

namespace salvenda::backup {

namespace {

using std::chrono::milliseconds;

class SystemWaiter final : public Waiter {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    bool waitFor(milliseconds time, platform::DelayCancel& cancel) override
    {
        return platform::Delay(static_cast<std::uint32_t>(std::max<milliseconds::rep>(0, time.count())), cancel);
    }
};

std::vector<MirrorOutcome> copyWithJob(const RemoteCopier& remoteCopier, const std::string& backupFolder,
                                       const std::vector<std::string>& mirrors,
                                       const std::vector<std::string>& checkedArchives, const CopyEvents& events,
                                       const std::atomic<bool>& cancel)
{
    MirrorCopyJob job(backupFolder, mirrors);
    job.remoteCopier = remoteCopier;
    job.checkedArchives = checkedArchives;
    job.onProgress = events.progress;
    job.onFailure = events.failure;
    return job.run(cancel);
}

// The archives the backup step packed, and so read back whole, just now;
// those kept unchanged were not read back and are not among them.
std::vector<std::string> packedArchives(const std::optional<RunReport>& backup)
{
    std::vector<std::string> archives;
    if (!backup)
        return archives;
    for (const EntryReport& entry : backup->entries) {
        if (entry.packed() && !entry.unchanged && !entry.archive.empty())
            archives.push_back(entry.archive);
        // The version kept before it was read back as well.
        if (entry.packed() && entry.version)
            archives.push_back(entry.version->path);
    }
    return archives;
}

bool refusedBusy(const std::vector<MirrorOutcome>& mirrors)
{
    return std::any_of(mirrors.begin(), mirrors.end(),
                       [](const MirrorOutcome& o) { return o.result.refusal == MirrorRefusal::RunInProgress; });
}

}  // namespace

RunFailure currentFailure()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return {RunFailure::Kind::OutOfMemory, {}};
    } catch (const std::exception& error) {
        try {
            return {RunFailure::Kind::Unexpected, error.what()};
        } catch (const std::bad_alloc&) {
            return {RunFailure::Kind::OutOfMemory, {}};
        }
    } catch (...) {
        return {RunFailure::Kind::Unexpected, {}};
    }
}

bool hasProblems(const RunReport& report)
{
    return report.failedCount() > 0 || report.issueCount() > 0 || report.backupFolderLost
           || report.backupFolderProblem != BackupFolderProblem::None;
}

bool hasProblems(const std::vector<MirrorOutcome>& mirrors)
{
    return std::any_of(mirrors.begin(), mirrors.end(), [](const MirrorOutcome& o) { return !o.result.ok(); });
}

RunJob::RunJob(RunSettings settings, RunSeams seams)
    : m_settings(std::move(settings))
    , m_seams(std::move(seams))
{ }

void RunJob::cancel()
{
    m_cancel.store(true);
    m_waitCancel.cancel();
}

void RunJob::saveReport(RunOutcome& outcome)
{
    // A run refused because another one works in the backup folder would
    // write over that run's account while it is being made.
    if (!m_seams.recorder || outcome.refusedBusy())
        return;
    if (std::string failure = m_seams.recorder->saveReport(m_settings, outcome); !failure.empty())
        outcome.recordFailures.push_back(std::move(failure));
}

void RunJob::saveNoticeIfDue(RunOutcome& outcome)
{
    // Problems of a run nobody watched are told at the next start, unless
    // the user stopped the run and so was there to see. A run refused
    // because another one works in the backup folder leaves the notice to
    // that run.
    if (!m_seams.recorder || !m_settings.unattended || !outcome.problems || outcome.end == RunEnd::Cancelled
        || outcome.refusedBusy())
        return;
    if (std::string failure = m_seams.recorder->saveNotice(m_settings, outcome); !failure.empty())
        outcome.recordFailures.push_back(std::move(failure));
}

RunOutcome RunJob::run(const RunEvents& events)
{
    RunOutcome outcome;
    outcome.kind = m_settings.kind;
    try {
        steps(events, outcome);
        saveNoticeIfDue(outcome);
        return outcome;
    } catch (...) {
        // Whatever was being replaced is given up by its owner as the
        // exception passes (the temporary files go, the lock is let go):
        // the archives and mirror files not yet replaced stay as they were.
        outcome.end = RunEnd::Failed;
        outcome.failure = currentFailure();
        outcome.problems = true;
    }
    try {
        saveReport(outcome);
        saveNoticeIfDue(outcome);
    } catch (...) {
        // Nothing more can be kept; the outcome still tells what stopped the run.
    }
    return outcome;
}

void RunJob::steps(const RunEvents& events, RunOutcome& outcome)
{
    const RunKind kind = m_settings.kind;
    if (kind != RunKind::Copy) {
        BackupOptions options;
        options.full = m_settings.full;
        options.versions = m_settings.versions;
        RunReport report = runBackup(m_settings.entries, m_settings.listSize, m_settings.backupFolder, events.backup,
                                     m_cancel, m_seams.packer, m_settings.mirrors, options);
        outcome.problems = hasProblems(report);
        const bool chosen = !m_settings.entries.empty();
        outcome.backup = std::move(report);
        // With nothing chosen there is no account of a backup to keep. It
        // is kept before the end of the backup is told, so that whoever
        // hears of the end finds the account.
        if (chosen)
            saveReport(outcome);
        if (events.backupFinished)
            events.backupFinished(*outcome.backup);
        if (outcome.backup->cancelled || m_cancel.load()) {
            outcome.end = RunEnd::Cancelled;
            return;
        }
        if (outcome.backup->backupFolderProblem != BackupFolderProblem::None || outcome.backup->backupFolderLost) {
            // Nothing was packed, or the backup folder went away: a copy
            // would spread whatever lies there now, and the user must hear
            // of it before the computer goes off.
            outcome.end = RunEnd::BackupFolderUnusable;
            return;
        }
        if (kind == RunKind::Backup)
            return;
    }

    if (events.copyStarted)
        events.copyStarted();
    const Copier copier =
        m_seams.copier ? m_seams.copier : Copier([remoteCopier = m_seams.remoteCopier](auto&&... arguments) {
            return copyWithJob(remoteCopier, arguments...);
        });
    outcome.mirrors =
        copier(m_settings.backupFolder, m_settings.mirrors, packedArchives(outcome.backup), events.copy, m_cancel);
    if (events.copyFinished)
        events.copyFinished(*outcome.mirrors);
    outcome.problems = outcome.problems || hasProblems(*outcome.mirrors);
    const bool cancelled = m_cancel.load()
                           || std::any_of(outcome.mirrors->begin(), outcome.mirrors->end(),
                                          [](const MirrorOutcome& o) { return o.result.cancelled; });
    outcome.end = cancelled                       ? RunEnd::Cancelled
                  : refusedBusy(*outcome.mirrors) ? RunEnd::CopyRefusedBusy
                                                  : RunEnd::Finished;
    // The account of the copy is kept after a backup, and after a copy
    // alone when nobody watches (the window shows it in a box instead).
    if (kind != RunKind::Copy || m_settings.unattended)
        saveReport(outcome);
    if (kind != RunKind::BackupCopyPowerOff || outcome.end != RunEnd::Finished)
        return;
    countdown(events, outcome);
    // The account kept after the copy said nothing of the wait; the one
    // who finds the computer still on reads there why.
    if (outcome.end == RunEnd::PowerOffCancelled)
        saveReport(outcome);
}

void RunJob::countdown(const RunEvents& events, RunOutcome& outcome)
{
    SystemWaiter systemWaiter;
    Waiter& waiter = m_seams.waiter ? *m_seams.waiter : systemWaiter;
    const milliseconds wait = std::max(milliseconds(0), m_settings.powerOffWait);
    if (events.countdownStarted)
        events.countdownStarted(wait, outcome.problems);
    const auto deadline = waiter.now() + wait;
    for (;;) {
        if (m_cancel.load()) {
            outcome.end = RunEnd::PowerOffCancelled;
            return;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - waiter.now());
        if (left <= milliseconds(0))
            break;
        if (events.countdownTick)
            events.countdownTick(left);
        // Until the shown seconds change (the display rounds up).
        const milliseconds step = left % 1000 == milliseconds(0) ? milliseconds(1000) : left % 1000;
        if (!waiter.waitFor(step, m_waitCancel)) {
            outcome.end = RunEnd::PowerOffCancelled;
            return;
        }
    }
    if (events.countdownTick)
        events.countdownTick(milliseconds(0));
    if (events.powerOffAsked)
        events.powerOffAsked();
    if (!m_seams.powerOff) {
        outcome.end = RunEnd::PowerOffRefused;
        outcome.powerOffDetail = "no power-off was given to the run";
        return;
    }
    const bool accepted = ShutDownWindows(kShutdownPowerOff, *m_seams.powerOff, &outcome.powerOffDetail);
    outcome.end = accepted ? RunEnd::PoweredOff : RunEnd::PowerOffRefused;
}

}  // namespace salvenda::backup
