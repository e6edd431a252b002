// The decisions of a whole run, taken without a window: which steps follow
// which, what ends a run, when its account and the notice for the next start
// are kept, and that the power-off is asked only at the end of a clean wait.
// Packing, copying, waiting and powering off are stand-ins.

#include "backup/runjob.h"
#include "platform/runlock.h"
#include "backup/utf8.h"

#include "support/archivedamage.h"
#include "support/fakepoweroff.h"
#include "support/files.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <new>
#include <optional>

using namespace salvenda::backup;
using std::chrono::milliseconds;

namespace {

// A clock that moves only when the run waits; it can call the wait off.
class FakeWaiter final : public Waiter {
public:
    // The time stands still between waits, so whatever the run works out from now() depends on the
    // waits it has asked for and not on the speed of the machine.
    std::chrono::steady_clock::time_point now() override { return m_now; }
    bool waitFor(milliseconds time, salvenda::platform::DelayCancel& cancel) override
    {
        // The clock starts at the epoch, so the difference is the time waited so far. The check
        // comes at the start of a wait: with cancelAt at 1000 ms, the handler runs on the first
        // call made once 1000 ms have been waited. cancelAt is emptied before the handler is
        // called, so it fires once.
        if (cancelAt && m_now - std::chrono::steady_clock::time_point {} >= *cancelAt)
            cancelAt.reset(), onCancelTime();
        // Read after the handler, so a cancellation it makes ends this same wait. A cancelled wait
        // leaves the clock where it was.
        if (cancel.cancelled())
            return false;
        m_now += time;
        return true;
    }
    std::optional<milliseconds> cancelAt;
    std::function<void()> onCancelTime;

private:
    std::chrono::steady_clock::time_point m_now {};
};

// Keeps accounts and notices in memory. Each account becomes a short text naming what the outcome
// held at the moment of saving, so a test can check the order of the saves as well as their
// number.
class FakeRecorder final : public RunRecorder {
public:
    std::string saveReport(const RunSettings&, const RunOutcome& outcome) override
    {
        // The parts go in a fixed order and are joined with '+'. An outcome with a backup, mirrors
        // and a wait called off gives "respaldo+copia+sin apagado".
        QStringList parts;
        if (outcome.backup)
            parts << QStringLiteral("respaldo");
        if (outcome.mirrors)
            parts << QStringLiteral("copia");
        if (outcome.end == RunEnd::PowerOffCancelled)
            parts << QStringLiteral("sin apagado");
        if (outcome.end == RunEnd::Failed)
            parts << QStringLiteral("fallo");
        reports << parts.join(u'+');
        return {};
    }
    std::string saveNotice(const RunSettings&, const RunOutcome&) override
    {
        ++notices;
        return {};
    }
    // One element per call to saveReport, in call order; the tests join them with '|'.
    QStringList reports;
    int notices = 0;
};

// What a run found wrong, for a failure message.
std::string problemsOf(const RunOutcome& outcome)
{
    // Stays empty when nothing went wrong. The backup and the mirrors are both optional in the
    // outcome, since a run may end before a step or not include it, so each is tested before it is
    // read.
    std::string text;
    if (outcome.backup) {
        for (const EntryReport& entry : outcome.backup->entries) {
            if (entry.failure != EntryFailure::None)
                text += entry.folder + ": failure " + std::to_string(int(entry.failure)) + " " + entry.failurePath + " "
                        + entry.failureError.message() + entry.failureReason + "; ";
            for (const ZipIssue& issue : entry.issues)
                text += issue.path + ": issue " + issueKindName(issue.kind) + "; ";
        }
    }
    if (outcome.mirrors) {
        for (const MirrorOutcome& mirror : *outcome.mirrors) {
            for (const CopyFailure& failure : mirror.result.failures)
                text += mirror.destination + "/" + failure.path + ": kind " + std::to_string(int(failure.kind)) + " "
                        + failure.error.message() + "; ";
        }
    }
    return text;
}

}  // namespace

class tst_RunJob : public QObject {
    Q_OBJECT
private slots:
    void decisions_data();
    void decisions();
    void countdownTicksEverySecond();
    void unexpectedErrorEndsTheRunAsFailed_data();
    void unexpectedErrorEndsTheRunAsFailed();
    void damagedKeptArchiveStaysOutOfTheMirrors();

private:
    RunSettings settingsIn(const QTemporaryDir& dir, RunKind kind, const QStringList& names);
};

// Builds settings over real folders inside dir: a backup folder, one source folder per name with a
// single small file, and two mirrors that are named but not created. The caller must keep dir
// alive for as long as the run uses these paths.
RunSettings tst_RunJob::settingsIn(const QTemporaryDir& dir, RunKind kind, const QStringList& names)
{
    RunSettings settings;
    settings.kind = kind;
    settings.backupFolder = dir.filePath(QStringLiteral("respaldos")).toStdString();
    // The folder has to exist before the run. The "unusable" row gets its case by pointing the
    // settings at a path that was not made.
    QDir().mkpath(QString::fromStdString(settings.backupFolder));
    for (const QString& name : names) {
        const QString folder = dir.filePath(QStringLiteral("datos/") + name);
        testsupport::writeFile(folder + "/a.txt", "a");
        // The number is the size of the list before this entry joins it, so three names get 0, 1
        // and 2.
        settings.entries.push_back({static_cast<int>(settings.entries.size()), folder.toStdString()});
    }
    settings.listSize = static_cast<int>(names.size());
    settings.mirrors = {dir.filePath(QStringLiteral("espejo1")).toStdString(),
                        dir.filePath(QStringLiteral("espejo2")).toStdString()};
    // decisions() compares the total announced by countdownStarted with this same 3000, so the two
    // must change together.
    settings.powerOffWait = milliseconds(3000);
    return settings;
}

void tst_RunJob::decisions_data()
{
    // The enums travel as int: decisions() casts the kind back to RunKind and compares the end as
    // a number.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<QString>("backup");  // ok, folder fails, nothing chosen, unusable, busy, lost, replaced, cancel
    QTest::addColumn<QString>("copy");  // ok, mirror fails, busy, cancel
    QTest::addColumn<QString>("wait");  // passes, cancel
    QTest::addColumn<bool>("accept");  // the system takes the power-off
    // The words the event handlers in decisions() add, in order and separated by spaces. The row
    // must name every step announced, because the whole text is compared.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("reports");
    QTest::addColumn<int>("notices");

    const int all = int(RunKind::BackupCopyPowerOff);
    // Two saves: one after the backup, holding the backup alone, and one after the copy, holding
    // both.
    const QString both = QStringLiteral("respaldo|respaldo+copia");
    QTest::newRow("all goes well") << all << true << "ok"
                                   << "ok"
                                   << "passes" << true << "respaldo copia cuenta apagado" << int(RunEnd::PoweredOff)
                                   << both << 0;
    // One folder that cannot be packed does not stop the copy or the power-off. The notice is what
    // carries the problem to the next start, as nobody is watching this run.
    QTest::newRow("a folder fails: on, and told next time")
        << all << true << "folder fails"
        << "ok"
        << "passes" << true << "respaldo copia cuenta apagado" << int(RunEnd::PoweredOff) << both << 1;
    QTest::newRow("a mirror fails: on, and told next time")
        << all << true << "ok"
        << "mirror fails"
        << "passes" << true << "respaldo copia cuenta apagado" << int(RunEnd::PoweredOff) << both << 1;
    // The backup step is still announced, but there is no account of it alone: the single save
    // comes after the copy and holds both parts.
    QTest::newRow("nothing chosen: copy and power off")
        << all << true << "nothing chosen"
        << "ok"
        << "passes" << true << "respaldo copia cuenta apagado" << int(RunEnd::PoweredOff) << "respaldo+copia" << 0;
    QTest::newRow("backup folder missing: nothing follows, told next time")
        << all << true << "unusable"
        << "ok"
        << "passes" << true << "respaldo" << int(RunEnd::BackupFolderUnusable) << "respaldo" << 1;
    // Another run works there: its account and notice are its own.
    QTest::newRow("backup refused by another run's lock: nothing kept")
        << all << true << "busy"
        << "ok"
        << "passes" << true << "respaldo" << int(RunEnd::BackupFolderUnusable) << "" << 0;
    QTest::newRow("backup folder gone mid-run: nothing follows, told next time")
        << all << true << "lost"
        << "ok"
        << "passes" << true << "respaldo" << int(RunEnd::BackupFolderUnusable) << "respaldo" << 1;
    // A drive unplugged and another one in its place: the path is there, the
    // folder is another.
    QTest::newRow("another folder in the backup folder's place mid-run")
        << all << true << "replaced"
        << "ok"
        << "passes" << true << "respaldo" << int(RunEnd::BackupFolderUnusable) << "respaldo" << 1;
    // The same account as for a lost folder, but no notice, even though the run is unattended.
    QTest::newRow("cancelled during the backup: the user saw it")
        << all << true << "cancel"
        << "ok"
        << "passes" << true << "respaldo" << int(RunEnd::Cancelled) << "respaldo" << 0;
    QTest::newRow("cancelled during the copy")
        << all << true << "ok"
        << "cancel"
        << "passes" << true << "respaldo copia" << int(RunEnd::Cancelled) << both << 0;
    // The account made after the backup stays as it was: the refused copy adds no second save, and
    // the countdown does not begin.
    QTest::newRow("another run in the backup folder: stays on, its account left alone")
        << all << true << "ok"
        << "busy"
        << "passes" << true << "respaldo copia" << int(RunEnd::CopyRefusedBusy) << "respaldo" << 0;
    // A third save follows the usual two, because the end is only known once the wait is called
    // off. "apagado" is missing from the steps: the system is not asked.
    QTest::newRow("wait called off: kept in the account")
        << all << true << "ok"
        << "ok"
        << "cancel" << true << "respaldo copia cuenta" << int(RunEnd::PowerOffCancelled)
        << both + QStringLiteral("|respaldo+copia+sin apagado") << 0;
    // "apagado" is among the steps because the request was made; the system's answer changes the
    // end but adds no account or notice.
    QTest::newRow("power-off refused") << all << true << "ok"
                                       << "ok"
                                       << "passes" << false << "respaldo copia cuenta apagado"
                                       << int(RunEnd::PowerOffRefused) << both << 0;
    // This row and the next differ only in unattended, and so only in the notice: 0 when somebody
    // watches, 1 when nobody does.
    QTest::newRow("backup alone, watched")
        << int(RunKind::Backup) << false << "folder fails"
        << "ok"
        << "passes" << true << "respaldo" << int(RunEnd::Finished) << "respaldo" << 0;
    QTest::newRow("backup alone, unattended")
        << int(RunKind::Backup) << true << "folder fails"
        << "ok"
        << "passes" << true << "respaldo" << int(RunEnd::Finished) << "respaldo" << 1;
    // A watched copy alone keeps neither account nor notice when a mirror fails; the unattended
    // one in the next row keeps both.
    QTest::newRow("copy alone, watched: the box tells")
        << int(RunKind::Copy) << false << "ok"
        << "mirror fails"
        << "passes" << true << "copia" << int(RunEnd::Finished) << "" << 0;
    QTest::newRow("copy alone, unattended") << int(RunKind::Copy) << true << "ok"
                                            << "mirror fails"
                                            << "passes" << true << "copia" << int(RunEnd::Finished) << "copia" << 1;
    QTest::newRow("copy alone, another run") << int(RunKind::Copy) << false << "ok"
                                             << "busy"
                                             << "passes" << true << "copia" << int(RunEnd::CopyRefusedBusy) << "" << 0;
    QTest::newRow("copy alone, unattended, another run: nothing kept")
        << int(RunKind::Copy) << true << "ok"
        << "busy"
        << "passes" << true << "copia" << int(RunEnd::CopyRefusedBusy) << "" << 0;
    QTest::newRow("backup and copy, no power-off")
        << int(RunKind::BackupCopy) << true << "ok"
        << "ok"
        << "passes" << true << "respaldo copia" << int(RunEnd::Finished) << both << 0;
}

void tst_RunJob::decisions()
{
    QFETCH(int, kind);
    QFETCH(bool, unattended);
    QFETCH(QString, backup);
    QFETCH(QString, copy);
    QFETCH(QString, wait);
    QFETCH(bool, accept);
    QFETCH(QString, steps);
    QFETCH(int, end);
    QFETCH(QString, reports);
    QFETCH(int, notices);

#ifdef _WIN32
    if (backup == QLatin1String("lost"))
        QSKIP("Windows removes no folder while a file in it is open, and the run holds its lock file open there; "
              "the row of another folder in its place is the form there");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RunSettings settings = settingsIn(dir, RunKind(kind), {"uno", "falla", "tres"});
    settings.unattended = unattended;
    // listSize stays at 3: the list has folders, but none of them is chosen for this run.
    if (backup == QLatin1String("nothing chosen"))
        settings.entries.clear();
    if (backup == QLatin1String("unusable"))
        settings.backupFolder = dir.filePath(QStringLiteral("desconectado")).toStdString();
    // Declared outside the condition so that the lock is held until the test function ends; inside
    // it, the lock would be released before the run starts.
    salvenda::platform::RunLock otherRun;
    if (backup == QLatin1String("busy"))
        QCOMPARE(otherRun.acquire(settings.backupFolder), salvenda::platform::RunLock::State::Held);

    QStringList seen;
    RunJob* job = nullptr;
    // Empty when no replacement was tried, false when the system refused it, true when it was
    // made. The skip after the run depends on telling the first two apart.
    std::optional<bool> replaced;
    RunSeams seams;
    seams.packer = [&](const PackRequest& request, const ZipCallbacks&, const std::atomic<bool>&) {
        ZipResult result;
        // Only this folder's result carries a failure; the others return an empty result, which
        // counts as packed.
        if (backup == QLatin1String("folder fails") && request.source.ends_with("falla"))
            result.failure = ZipFailure {request.archive, {}, ZipFailureCause::OutOfMemory, {}};
        // Cancels from inside the packing, as a user would midway, and reports the folder as
        // cancelled too.
        if (backup == QLatin1String("cancel")) {
            job->cancel();
            result.cancelled = true;
        }
        if (backup == QLatin1String("lost"))
            QDir(QString::fromStdString(settings.backupFolder)).removeRecursively();
        // Done on the first call only. A later folder's call would otherwise move the replacement
        // away as well.
        if (backup == QLatin1String("replaced") && !replaced.has_value()) {
            // Moved away whole (so its node cannot be reused), an empty
            // folder made in its place.
            const QString folder = QString::fromStdString(settings.backupFolder);
            replaced = QDir().rename(folder, folder + QStringLiteral("-desenchufada")) && QDir().mkdir(folder);
        }
        return result;
    };
    int copies = 0;
    // Takes all the mirrors in one call and returns one outcome for each, in the same order. The
    // counter lets the test check that the copy ran once or not at all.
    seams.copier = [&](const std::string&, const std::vector<std::string>& mirrors, const std::vector<std::string>&,
                       const CopyEvents&, const std::atomic<bool>& cancel) {
        ++copies;
        std::vector<MirrorOutcome> outcomes;
        for (const std::string& mirror : mirrors) {
            MirrorOutcome outcome;
            outcome.destination = mirror;
            outcome.started = true;
            // outcomes is still empty only for the first mirror, so one mirror fails and the other
            // succeeds.
            if (copy == QLatin1String("mirror fails") && outcomes.empty())
                outcome.result.failures.push_back({"a.zip", FailureKind::CopyFile, {}, {}, {}, {}, {}});
            if (copy == QLatin1String("busy"))
                outcome.result.refusal = MirrorRefusal::RunInProgress;
            if (copy == QLatin1String("cancel")) {
                job->cancel();
                // Read from the flag the run handed over instead of being set to true, so the row
                // passes through the real path from cancel() to the copier.
                outcome.result.cancelled = cancel.load();
            }
            outcomes.push_back(outcome);
        }
        return outcomes;
    };
    FakeWaiter waiter;
    if (wait == QLatin1String("cancel")) {
        // A third of the 3000 ms wait, so the countdown has begun and is not over when the
        // cancellation comes.
        waiter.cancelAt = milliseconds(1000);
        waiter.onCancelTime = [&] { job->cancel(); };
    }
    // The run gets plain pointers to the waiter, the power-off and the recorder. They are declared
    // before the run and so are destroyed after it.
    seams.waiter = &waiter;
    testsupport::FakePowerOff powerOff(accept);
    seams.powerOff = &powerOff;
    FakeRecorder recorder;
    seams.recorder = &recorder;

    RunEvents events;
    events.backupFinished = [&](const RunReport&) { seen << QStringLiteral("respaldo"); };
    events.copyStarted = [&] { seen << QStringLiteral("copia"); };
    events.countdownStarted = [&](milliseconds total, bool) {
        // Inside a lambda, a failed comparison leaves the lambda and not the test: the failure is
        // recorded, "cuenta" is not added and the run goes on.
        QCOMPARE(total, milliseconds(3000));
        seen << QStringLiteral("cuenta");
    };
    events.powerOffAsked = [&] { seen << QStringLiteral("apagado"); };

    RunJob run(settings, seams);
    // Must come before run(): the "cancel" rows use the pointer while the run is working.
    job = &run;
    const RunOutcome outcome = run.run(events);

    // An empty optional is not equal to false, so rows that tried no replacement do not skip here.
    if (replaced == false)
        QSKIP("the system refused to move the backup folder away while the run holds its lock file open there (as "
              "Windows itself does; Wine lets it)");
    QCOMPARE(seen.join(u' '), steps);
    QCOMPARE(int(outcome.end), end);
    QCOMPARE(recorder.reports.join(u'|'), reports);
    QCOMPARE(recorder.notices, notices);
    // A refused request counts as well, so "power-off refused" expects 1, just like a power-off
    // that was accepted.
    QCOMPARE(powerOff.requests(), steps.endsWith(QStringLiteral("apagado")) ? 1 : 0);
    QCOMPARE(copies, steps.contains(QStringLiteral("copia")) ? 1 : 0);
    QCOMPARE(outcome.powerOffAsked(), powerOff.requests() == 1);
    if (!accept)
        QVERIFY(!outcome.powerOffDetail.empty());
}

void tst_RunJob::countdownTicksEverySecond()
{
    QTemporaryDir dir;
    RunSettings settings = settingsIn(dir, RunKind::BackupCopyPowerOff, {"uno"});
    // Not a whole number of seconds, so the first wait is the odd 500 ms and the later ones a full
    // second: 2500, 2000, 1000, 0.
    settings.powerOffWait = milliseconds(2500);
    RunSeams seams;
    seams.packer = [](const PackRequest&, const ZipCallbacks&, const std::atomic<bool>&) { return ZipResult {}; };
    seams.copier = [](const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
                      const CopyEvents&, const std::atomic<bool>&) { return std::vector<MirrorOutcome> {}; };
    FakeWaiter waiter;
    seams.waiter = &waiter;
    testsupport::FakePowerOff powerOff(true);
    seams.powerOff = &powerOff;
    QList<qint64> ticks;
    RunEvents events;
    events.countdownTick = [&](milliseconds left) {
        ticks << left.count();
        // The check also runs on the last tick, with 0 left, so the request has to come after that
        // tick.
        QCOMPARE(powerOff.requests(), 0);  // never before the wait is over
    };
    RunJob run(settings, seams);
    QCOMPARE(int(run.run(events).end), int(RunEnd::PoweredOff));
    // The display rounds up: 00:03, 00:02, 00:01, then the end.
    QCOMPARE(ticks, (QList<qint64> {2500, 2000, 1000, 0}));
}

// Out of memory or a system error thrown from deep inside a step ends the
// run as failed, with what stopped it, instead of ending the program: the
// archives it had not replaced yet stay as they were, nothing half-written
// is left, and the account and the notice say so.
void tst_RunJob::unexpectedErrorEndsTheRunAsFailed_data()
{
    QTest::addColumn<QString>("where");  // walk: the second folder's; packer, copier: the stand-ins
    QTest::addColumn<bool>("outOfMemory");  // else a std::filesystem error
    QTest::addColumn<QString>("reports");
    QTest::addColumn<int>("replaced");  // archives of the earlier run replaced by new ones
    // One archive is replaced because each folder is walked and packed before the next: the first
    // was finished when the second walk failed. The account still has no backup part, as the
    // backup as a whole did not end.
    QTest::newRow("out of memory walking the second folder") << "walk" << true << "fallo" << 1;
    QTest::newRow("file system error from the packer") << "packer" << false << "fallo" << 0;
    // Both folders were packed and the backup's account was kept before the copy began, so the
    // failure shows in a second account.
    QTest::newRow("file system error from the mirror copy") << "copier" << false << "respaldo|respaldo+fallo" << 2;
}

void tst_RunJob::unexpectedErrorEndsTheRunAsFailed()
{
    QFETCH(QString, where);
    QFETCH(bool, outOfMemory);
    QFETCH(QString, reports);
    QFETCH(int, replaced);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RunSettings settings = settingsIn(dir, RunKind::BackupCopyPowerOff, {"uno", "dos"});
    settings.unattended = true;
    settings.full = true;
    // Packed for real: the paths in the system's own form.
    const auto native = [](const std::string& path) {
        return QDir::toNativeSeparators(QString::fromStdString(path)).toStdString();
    };
    settings.backupFolder = native(settings.backupFolder);
    for (BackupEntry& entry : settings.entries)
        entry.folder = native(entry.folder);
    const auto fail = [outOfMemory] {
        if (outOfMemory)
            throw std::bad_alloc();
        throw std::filesystem::filesystem_error("walk", std::filesystem::path("/datos/uno"),
                                                std::make_error_code(std::errc::io_error));
    };
    // The archives of an earlier run, which a failed run must leave alone.
    RunSettings first = settings;
    // The copied settings still ask for a copy and a power-off, and this run has empty seams,
    // without the fake power-off. The kind must be narrowed to the backup before it runs.
    first.kind = RunKind::Backup;
    const RunOutcome earlier = RunJob(first, {}).run({});
    QCOMPARE(int(earlier.end), int(RunEnd::Finished));
    // The pointer-like test comes first, so failedCount() is not reached without a backup.
    QVERIFY(earlier.backup && earlier.backup->failedCount() == 0);
    // Reads every file that counts as an archive into a map from path to contents. Hidden files
    // are included, so a leftover temporary one shows up as an extra key when the keys are
    // compared.
    const auto archives = [&] {
        QMap<QString, QByteArray> found;
        QDirIterator it(QString::fromStdString(settings.backupFolder), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // The versions of what a packed folder replaced are the run's
            // own new files, not leftovers.
            if (!file.endsWith(QLatin1String(".salvenda-en-curso")) && !file.contains(QLatin1String("/versiones/")))
                found[file] = testsupport::readFile(file);
        }
        return found;
    };
    const QMap<QString, QByteArray> before = archives();
    QCOMPARE(before.size(), 2);
    for (const QString& name : {QStringLiteral("uno"), QStringLiteral("dos")})
        testsupport::writeFile(dir.filePath(QStringLiteral("datos/") + name + "/a.txt"), QByteArray(300000, 'b'));

    RunSeams seams;
    RunEvents events;
    int walked = 0;
    if (where == QLatin1String("walk"))
        events.backup.measured = [&](double) {
            // measured is called from within the walk, so throwing here stands for an error deep
            // inside the step. The real packer is used in this row, since the first folder has to
            // be packed.
            if (++walked == 2)
                fail();
        };
    if (where == QLatin1String("packer"))
        seams.packer = [&](const PackRequest&, const ZipCallbacks&, const std::atomic<bool>&) -> ZipResult {
            fail();
            return {};
        };
    int copies = 0;
    seams.copier = [&](const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
                       const CopyEvents&, const std::atomic<bool>&) {
        // Counted before the throw, so the copier row expects 1 and the rows that fail during the
        // backup expect 0.
        ++copies;
        if (where == QLatin1String("copier"))
            fail();
        return std::vector<MirrorOutcome> {};
    };
    FakeWaiter waiter;
    seams.waiter = &waiter;
    // This one would accept, so 0 requests at the end shows that the failed run did not ask.
    testsupport::FakePowerOff powerOff(true);
    seams.powerOff = &powerOff;
    FakeRecorder recorder;
    seams.recorder = &recorder;

    RunJob run(settings, seams);
    const RunOutcome outcome = run.run(events);
    QCOMPARE(int(outcome.end), int(RunEnd::Failed));
    QVERIFY(outcome.failure);
    QCOMPARE(outcome.failure->kind, outOfMemory ? RunFailure::Kind::OutOfMemory : RunFailure::Kind::Unexpected);
    // Out of memory carries no detail; the file system error must bring some text with it.
    QCOMPARE(outcome.failure->detail.empty(), outOfMemory);
    QVERIFY(outcome.problems);
    QCOMPARE(recorder.reports.join(u'|'), reports);
    QCOMPARE(recorder.notices, 1);
    QCOMPARE(powerOff.requests(), 0);
    QCOMPARE(copies, where == QLatin1String("copier") ? 1 : 0);
    // The same files (no temporary one left): the old archives, or new ones.
    const QMap<QString, QByteArray> after = archives();
    // Equal keys mean nothing was added or lost, and they let the loop below look up each path in
    // before without meeting a missing one.
    QCOMPARE(after.keys(), before.keys());
    int changed = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.value() != before.value(it.key()))
            ++changed;
    }
    QCOMPARE(changed, replaced);
}

// The whole "todo" with the real writer and copy: a kept archive that rotted
// after it was mirrored (one byte of its data, and its time, changed) is
// kept by the backup, whose header check cannot see it, but never replaces
// the mirrors' good copies; the account says so. The folder packed anew
// beside it is copied as ever.
void tst_RunJob::damagedKeptArchiveStaysOutOfTheMirrors()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RunSettings settings = settingsIn(dir, RunKind::BackupCopy, {"uno", "dos"});
    // Written as the user writes them on each system.
    const auto native = [](std::string& path) {
        path = QDir::toNativeSeparators(QString::fromStdString(path)).toStdString();
    };
    native(settings.backupFolder);
    for (BackupEntry& entry : settings.entries)
        native(entry.folder);
    for (std::string& mirror : settings.mirrors)
        native(mirror);
    QByteArray text;
    // Since 10007 is prime, the 3000 numbers all differ: i = 1 gives 7919 and i = 2 gives 15838 -
    // 10007 = 5831. The lines vary, so the file does not shrink to a few repeated bytes.
    for (int i = 0; i < 3000; ++i)
        text += "línea " + QByteArray::number(i * 7919 % 10007) + " de los datos\n";
    for (const BackupEntry& entry : settings.entries)
        testsupport::writeFile(QString::fromStdString(entry.folder) + "/b.txt", text);

    // Empty seams, so this run packs and copies for real and leaves a good copy of both archives
    // in each mirror.
    const RunOutcome first = RunJob(settings, {}).run({});
    QCOMPARE(int(first.end), int(RunEnd::Finished));
    QVERIFY2(!first.problems, problemsOf(first).c_str());
    const std::string kept = first.backup->entries[0].archive;
    const std::string repacked = first.backup->entries[1].archive;
    // The archive's path relative to the backup folder, with forward slashes. The same name finds
    // the copy under a mirror and matches the path in a CopyFailure.
    const auto nameInBackup = [&](const std::string& archive) {
        return genericUtf8FromPath(pathFromUtf8(archive).lexically_relative(pathFromUtf8(settings.backupFolder)));
    };
    const std::string keptName = nameInBackup(kept);
    // Must be read before the byte is flipped: these are the contents the mirrors have to keep.
    const QByteArray good = testsupport::readFile(QString::fromStdString(kept));

    QVERIFY(testsupport::flipDataByte(kept));
    QFile rotted(QString::fromStdString(kept));
    QVERIFY(rotted.open(QIODevice::ReadWrite));
    // A minute ahead, so the time differs from the mirrored one even where the file system stores
    // times coarsely. Qt needs the file open to set its time.
    QVERIFY(rotted.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    rotted.close();
    // Only the second folder's contents change, so the second run packs that one and keeps the
    // first one's archive.
    testsupport::writeFile(QString::fromStdString(settings.entries[1].folder) + "/nuevo.txt", "nuevo");

    const RunOutcome second = RunJob(settings, {}).run({});
    QCOMPARE(int(second.end), int(RunEnd::Finished));
    QVERIFY(second.backup->entries[0].unchanged);
    QVERIFY(!second.backup->entries[1].unchanged);
    QVERIFY(second.problems);
    // Without this check, an empty list of mirrors would pass the loop below without comparing
    // anything.
    QCOMPARE(second.mirrors->size(), std::size_t(2));
    // Read after the second run, from the path noted in the first, because the new archive takes
    // the old one's place.
    const QByteArray packed = testsupport::readFile(QString::fromStdString(repacked));
    for (const MirrorOutcome& mirror : *second.mirrors) {
        const QString folder = QString::fromStdString(mirror.destination) + "/";
        QCOMPARE(testsupport::readFile(folder + QString::fromStdString(keptName)), good);
        QCOMPARE(testsupport::readFile(folder + QString::fromStdString(nameInBackup(repacked))), packed);
        // Exactly one failure per mirror: the damaged archive is reported and the repacked one
        // beside it is not.
        QCOMPARE(mirror.result.failures.size(), std::size_t(1));
        QCOMPARE(mirror.result.failures[0].kind, FailureKind::DamagedArchive);
        QCOMPARE(mirror.result.failures[0].path, keptName);
    }
}

// Runs without a GUI application object. The moc file is included below because the Q_OBJECT class
// is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_RunJob)
#include "tst_runjob.moc"
