#pragma once
// A whole run, as one button (or one command) starts it: the backup of the
// chosen folders, the copy of the backup folder into the mirrors, or both
// followed by the wait and the power-off. Every decision between the steps is
// taken here, so that the window and the console program only start a run
// and show what it tells:
// - the copy, the wait and the power-off follow only a backup whose backup
//   folder could be used and stayed in place;
// - folders or mirrors that failed do not stop what follows; the account of
//   the run says which, and the next start is told (the notice);
// - a cancel, at any step, ends the run: nothing after it follows;
// - a copy refused because another run works in the backup folder ends the
//   run: a power-off would cut that other run short;
// - a run refused because another run works in the backup folder leaves the
//   account and the notice alone: they are that other run's;
// - the wait counts from the end of the copy; the power-off is asked once,
//   and a refusal is told; a wait called off is kept in the account;
// - an error no step expected (memory exhausted, a system error thrown from
//   deep inside a step) ends the run as failed, at the step it was in: the
//   archives and mirror files not yet replaced stay as they were.
//
// run() blocks: call it from a worker thread. The events are called on that
// thread, in order; cancel() may be called from any thread.

#include "backup/backuprun.h"
#include "backup/mirrorcopyjob.h"
#include "platform/delay.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace salvenda::platform {
class PowerOff;
}

namespace salvenda::backup {

enum class RunKind {
    Backup,  // pack the chosen folders
    Copy,  // copy the backup folder into the mirrors
    BackupCopy,  // both
    BackupCopyPowerOff,  // both, then the wait and the power-off
};

struct RunSettings {
    RunKind kind = RunKind::Backup;
    std::vector<BackupEntry> entries;  // the chosen folders
    int listSize = 0;  // entries of the whole folder list, chosen or not
    std::string backupFolder;
    std::vector<std::string> mirrors;
    std::chrono::milliseconds powerOffWait = std::chrono::minutes(15);
    // Nobody watches (a schedule, a script, the computer left to power
    // off): the account of a copy is kept too, and a run with problems
    // leaves a notice for the window's next start.
    bool unattended = false;
    // Pack every chosen folder, also those unchanged since their archive.
    bool full = false;
    // Whether what the backup replaces is kept as a version, and for how long
    // (the options file).
    VersionRule versions;
};

enum class RunEnd {
    Finished,  // every step of its kind was taken (all but the power-off ones)
    BackupFolderUnusable,  // the backup folder could not be used, or went away: nothing followed
    Cancelled,  // stopped by the user during the backup or the copy
    CopyRefusedBusy,  // another run works in the backup folder
    PowerOffCancelled,  // the wait was called off
    PowerOffRefused,  // the system did not take the power-off
    PoweredOff,  // the system took it: it is going down
    Failed,  // an error no step expected stopped the run (RunOutcome::failure)
};

// What stopped a run that ended Failed.
struct RunFailure {
    enum class Kind {
        OutOfMemory,  // std::bad_alloc
        Unexpected,  // any other exception; `detail` holds its text
    };
    Kind kind = Kind::Unexpected;
    std::string detail;  // the exception's own text (a system error's words and path)
};

struct RunOutcome {
    RunKind kind = RunKind::Backup;
    RunEnd end = RunEnd::Finished;
    std::optional<RunReport> backup;  // when the backup step ran
    std::optional<std::vector<MirrorOutcome>> mirrors;  // when the copy step ran
    bool problems = false;  // a folder or a mirror failed, or a file was left out
    std::string powerOffDetail;  // the system's reason, when it refused
    std::vector<std::string> recordFailures;  // the report or notice files that could not be written
    std::optional<RunFailure> failure;  // when it ended Failed

    bool powerOffAsked() const { return end == RunEnd::PowerOffRefused || end == RunEnd::PoweredOff; }
    // Another run held the backup folder: this one was refused there.
    bool refusedBusy() const
    {
        return end == RunEnd::CopyRefusedBusy || (backup && backup->backupFolderProblem == BackupFolderProblem::Busy);
    }
};

// Keeps the account of a run where it can be read later. The front ends give
// one that words it; the run decides when it is kept. Each returns an empty
// text or what went wrong (path and reason).
class RunRecorder {
public:
    virtual ~RunRecorder() = default;
    // The account of the run so far: after the backup, and again after the
    // copy.
    virtual std::string saveReport(const RunSettings& settings, const RunOutcome& outcome) = 0;
    // That an unattended run had problems, for the next start to tell.
    virtual std::string saveNotice(const RunSettings& settings, const RunOutcome& outcome) = 0;
};

// How the wait passes: the system's monotonic clock and a sleep that a
// cancel ends at once, unless a test gives another.
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Waits `time` unless `cancel` is cancelled first; true when it passed.
    virtual bool waitFor(std::chrono::milliseconds time, platform::DelayCancel& cancel) = 0;
};

struct CopyEvents {
    std::function<void(const MirrorJobProgress&)> progress;
    std::function<void(int mirror, const CopyFailure&)> failure;
};

// How the backup folder is copied into the mirrors: MirrorCopyJob unless a
// test gives another. `checkedArchives` are the archives the backup step has
// just written and read back (MirrorCopyJob::checkedArchives).
using Copier = std::function<std::vector<MirrorOutcome>(
    const std::string& backupFolder, const std::vector<std::string>& mirrors,
    const std::vector<std::string>& checkedArchives, const CopyEvents& events, const std::atomic<bool>& cancel)>;

struct RunEvents {
    BackupEvents backup;  // the backup's own events, as runBackup tells them
    std::function<void(const RunReport&)> backupFinished;
    std::function<void()> copyStarted;
    CopyEvents copy;
    std::function<void(const std::vector<MirrorOutcome>&)> copyFinished;
    // The wait begins; `problems` tells whether the run had any.
    std::function<void(std::chrono::milliseconds wait, bool problems)> countdownStarted;
    // Time still to wait, at the start and whenever a whole second has passed.
    std::function<void(std::chrono::milliseconds left)> countdownTick;
    std::function<void()> powerOffAsked;
};

struct RunSeams {
    // The built-in ZIP writer unless set. An archive packed in the run
    // counts as read back whole (the built-in writer checks each one before
    // it replaces the previous one), and is copied without a second reading.
    Packer packer;
    Copier copier;  // MirrorCopyJob unless set
    // The copy into remote mirrors that MirrorCopyJob is given (the front
    // ends give remote/mirrorcopier.h's); remote mirrors are refused without.
    RemoteCopier remoteCopier;
    Waiter* waiter = nullptr;  // the system's clock unless set
    platform::PowerOff* powerOff = nullptr;  // required for a power-off; never defaulted
    RunRecorder* recorder = nullptr;  // no account kept unless set
};

class RunJob {
public:
    RunJob(RunSettings settings, RunSeams seams);
    RunJob(const RunJob&) = delete;
    RunJob& operator=(const RunJob&) = delete;

    // Takes the steps of the run's kind and tells how it ended. Throws
    // nothing: an exception from a step or a seam ends the run as Failed.
    RunOutcome run(const RunEvents& events);

    // Stops the step under way (the folder being packed keeps its previous
    // archive, the mirror file being copied stays as it was, the wait ends)
    // and every later step.
    void cancel();
    bool cancelRequested() const { return m_cancel.load(); }

    const RunSettings& settings() const { return m_settings; }

private:
    void steps(const RunEvents& events, RunOutcome& outcome);
    void countdown(const RunEvents& events, RunOutcome& outcome);
    void saveReport(RunOutcome& outcome);
    void saveNoticeIfDue(RunOutcome& outcome);

    RunSettings m_settings;
    RunSeams m_seams;
    std::atomic<bool> m_cancel {false};
    platform::DelayCancel m_waitCancel;
};

// The failure of a run stopped by the exception being handled; call only
// from a catch block.
RunFailure currentFailure();

// Whether a backup report has anything the user should hear of.
bool hasProblems(const RunReport& report);
// Whether the copy left some mirror short of the backup folder.
bool hasProblems(const std::vector<MirrorOutcome>& mirrors);

}  // namespace salvenda::backup
