/*
 * Carries one run at a time from the window's controls to the engine and back. start() copies the
 * folder list and folder texts into run settings, connects a new RunDriver's signals to the
 * handlers here and starts it; the handlers then draw on the window, the copy dialog and the
 * countdown. m_stage, moved on by those handlers, decides what a cancel or a closing window may
 * do, so it has to change with the signals. onRunFinished() is the single way out: it lets go of
 * the driver, tells errors and the account, frees the window, sends the notification and performs
 * a postponed close. Objects that may be emitting the signal being served are released and deleted
 * later, not destroyed on the spot.
 */
#include "runpresenter.h"

#include "Unit2.h"
#include "filelistmodel.h"
#include "mirrorcopydialog.h"
#include "mirrorcopysummary.h"
#include "pathtext.h"
#include "poweroffcountdown.h"
#include "rundriver.h"

#include "frontend/backupsummary.h"
#include "frontend/notifications.h"
#include "frontend/optionsfile.h"
#include "frontend/runrecorder.h"
#include "frontend/verifytexts.h"

#include "backup/sizetext.h"
#include "platform/notify.h"
#include "platform/poweroff.h"
#include "remote/mirrorcopier.h"

#include <algorithm>

#include <QFileInfo>
#include <QMessageBox>

using salvenda::frontend::SettingsFiles;
namespace summary = salvenda::frontend::backupsummary;

RunPresenter::RunPresenter(TForm2& window)
    : m_window(window)
    , m_powerOffWaitMs(TForm2::kPowerOffWaitMs)
{ }

// Both steps can block: the first until the run's thread has ended, the second until the notifier
// has returned from its last show().
RunPresenter::~RunPresenter()
{
    // The run ends first (cancelled and waited for): it uses the recorder
    // and the power-off.
    m_run.reset();
    // Destroying a std::thread that is still joinable ends the program through std::terminate.
    if (m_notifyThread.joinable())
        m_notifyThread.join();
}

// start() hands the run a raw pointer to this object, so replace it only while no run is under
// way.
void RunPresenter::setPowerOff(std::shared_ptr<salvenda::platform::PowerOff> powerOff)
{
    m_powerOff = std::move(powerOff);
}

// The notification thread holds its own shared copy, so replacing the notifier leaves a
// notification being shown with the old one alive.
void RunPresenter::setNotifier(std::shared_ptr<salvenda::platform::Notifier> notifier)
{
    m_notifier = std::move(notifier);
}

bool RunPresenter::isRunning() const { return m_run && m_run->isRunning(); }

bool RunPresenter::isBackupRunning() const { return isRunning() && m_stage == Stage::Backup; }

// Goes by the kind of the run and not by its stage, so it holds through the backup, the copy, the
// countdown and the power-off.
bool RunPresenter::isSequenceRunning() const
{
    return isRunning() && m_run->kind() == salvenda::backup::RunKind::BackupCopyPowerOff;
}

// The countdown and the power-off count as running but not as working: closing the window then
// goes through callOffCountdown(), as no archive or mirror file is being written.
bool RunPresenter::isWorking() const { return isRunning() && (m_stage == Stage::Backup || m_stage == Stage::Copy); }

void RunPresenter::cancelBackup()
{
    if (isBackupRunning()) {
        m_run->cancel();
        m_window.Labelavance->setText(QStringLiteral("cancelando…"));
    }
}

bool RunPresenter::stopAndCloseAfter()
{
    if (!isWorking())
        return false;
    // Set before the cancel, so that onRunFinished() finds it however soon the end arrives.
    m_closeAfterRun = true;
    m_run->cancel();
    m_window.Labelavance->setText(QStringLiteral("cancelando…"));
    return true;
}

// finishNow() delivers finished() before it returns, so onRunFinished() runs inside this call and
// m_run is already null afterwards. The driver itself survives until later through deleteLater(),
// which is what lets its own method return.
void RunPresenter::callOffCountdown()
{
    if (isRunning() && m_stage == Stage::Countdown)
        m_run->finishNow();
}

// Everything the run needs is copied out of the controls here, so edits made while it works do not
// reach it. The options are loaded before any control or member of the run changes: an exception
// from there leaves the window as it was.
void RunPresenter::start(salvenda::backup::RunKind kind, bool full)
{
    using salvenda::backup::RunKind;
    if (isRunning())
        return;
    TForm2& w = m_window;
    salvenda::backup::RunSettings settings;
    settings.kind = kind;
    settings.backupFolder = toUtf8Path(w.DirectoryEdit1->text());
    settings.mirrors = {toUtf8Path(w.DirectoryCopia1->text()), toUtf8Path(w.DirectoryCopia2->text())};
    settings.powerOffWait = std::chrono::milliseconds(m_powerOffWaitMs);
    // The user may be gone until the computer is off.
    settings.unattended = kind == RunKind::BackupCopyPowerOff;
    settings.full = full;
    // The options file's bad values were told at the start: their defaults
    // count. Read before anything shows the run, which a failure stops.
    if (kind != RunKind::Copy)
        settings.versions = salvenda::frontend::versionRule(salvenda::frontend::OptionsFile::load(w.settingsFiles()));
    salvenda::frontend::S3Options s3;
    // The options are read for S3 only when one of the two mirrors looks remote; a run with local
    // mirrors goes on with an empty endpoint and region.
    if (std::any_of(settings.mirrors.begin(), settings.mirrors.end(), salvenda::backup::looksRemote))
        s3 = salvenda::frontend::s3Options(salvenda::frontend::OptionsFile::load(w.settingsFiles()));
    // Kept apart from the edit box so that messages and summaries name the folder this run used,
    // even if the text is changed before it ends.
    m_runBackupFolder = w.DirectoryEdit1->text();

    if (kind != RunKind::Copy) {
        w.Panelprogressbar->show();
        w.pb->show();
        // Counts all rows, checked or not, and each entry keeps its row as its index. With rows 0
        // and 3 checked in a list of 5, the range is 0 to 5 and two entries are packed, with
        // indexes 0 and 3.
        const int total = w.ListaARespaldar->count();
        w.pb->setRange(0, total);
        w.pb->setCaption(QString());
        w.Labelavance->clear();
        // The estimate carries state from one progress signal to the next, so each backup has to
        // begin with a fresh one.
        m_timeLeft = {};
        // The chosen entries are taken now: the list may change while the run goes on.
        for (int i = 0; i < total; ++i) {
            if (w.ListaARespaldar->isChecked(i))
                settings.entries.push_back({i, toUtf8Path(w.ListaARespaldar->item(i)->text())});
        }
        settings.listSize = total;
    }

    // Made only for the kind that ends in a power-off. For the others the pointer in the seams
    // stays null unless setPowerOff() or an earlier sequence has filled it.
    if (kind == RunKind::BackupCopyPowerOff && !m_powerOff)
        m_powerOff = std::make_shared<salvenda::platform::SystemPowerOff>();
    m_recorder = std::make_unique<salvenda::frontend::SettingsRunRecorder>(w.settingsFiles());
    if (!m_notifier)
        m_notifier = std::make_shared<salvenda::platform::SystemNotifier>();
    // A copy, because the original is moved into the driver below while notifyRunEnd() still needs
    // the settings after the run.
    m_runSettings = std::make_unique<salvenda::backup::RunSettings>(settings);
    salvenda::backup::RunSeams seams;
    // The power-off and the recorder go in as plain pointers; this object keeps owning them and
    // must hold them until the run has ended.
    seams.packer = m_packer;
    seams.powerOff = m_powerOff.get();
    seams.recorder = m_recorder.get();
    // Remote mirrors keep the record of their uploads beside the settings.
    seams.remoteCopier = salvenda::remote::remoteCopier({s3.endpoint, s3.region}, w.settingsFiles().folder());

    // Set before the driver starts, so that isWorking() and cancelBackup() are right even before
    // the first signal arrives.
    m_stage = kind == RunKind::Copy ? Stage::Copy : Stage::Backup;
    if (kind == RunKind::Copy)
        w.enableStarters(false);
    else
        w.setWorking(true);
    // A driver serves a single run. The connections are all made before start(), so no step is
    // emitted without its receiver.
    m_run = std::make_unique<RunDriver>();
    connect(m_run.get(), &RunDriver::entryStarted, this, &RunPresenter::onEntryStarted);
    connect(m_run.get(), &RunDriver::measured, this, &RunPresenter::onMeasured);
    connect(m_run.get(), &RunDriver::filesListed, this,
            [this](std::shared_ptr<std::vector<salvenda::backup::FileBatch>> batches) {
                // The batches are moved out of the shared vector to spare a copy of long file
                // lists; a second receiver of this signal could not count on finding them there.
                m_window.fileList()->append(std::move(*batches));
                m_window.showFileCount();
            });
    connect(m_run.get(), &RunDriver::packing, this, &RunPresenter::onPacking);
    connect(m_run.get(), &RunDriver::entryUnchanged, this, &RunPresenter::onEntryUnchanged);
    connect(m_run.get(), &RunDriver::backupFinished, this, &RunPresenter::onBackupFinished);
    connect(m_run.get(), &RunDriver::copyStarted, this, &RunPresenter::onCopyStarted);
    connect(m_run.get(), &RunDriver::copyProgress, this, &RunPresenter::onCopyProgress);
    connect(m_run.get(), &RunDriver::copyFinished, this, &RunPresenter::onCopyFinished);
    connect(m_run.get(), &RunDriver::countdownStarted, this, &RunPresenter::onCountdownStarted);
    connect(m_run.get(), &RunDriver::countdownTick, this, [this](qint64 left) {
        // A tick may come when no countdown is held; it is then dropped.
        if (m_countdown)
            m_countdown->setRemaining(left);
    });
    connect(m_run.get(), &RunDriver::powerOffAsked, this, [this] {
        // From here callOffCountdown() does nothing, since the stage is no longer Countdown. The
        // countdown window is only hidden; onRunFinished() disposes of it.
        m_stage = Stage::PowerOff;
        if (m_countdown)
            m_countdown->hide();
    });
    connect(m_run.get(), &RunDriver::finished, this, &RunPresenter::onRunFinished);
    m_run->start(std::move(settings), std::move(seams));
}

// The index is a row of the whole list, counted from 0: index 3 in a list of 5 gives "4 de 5" and
// puts the bar at 4.
void RunPresenter::onEntryStarted(int index, const QString& folder)
{
    TForm2& w = m_window;
    // Text and position change together, so the bar never shows one
    // entry's position with another's text.
    w.pb->setCaption(QStringLiteral("%1 de %2").arg(index + 1).arg(w.pb->maximum()));
    w.pb->setValue(index + 1);
    // Draws the bar at once instead of waiting for the event loop to get to it.
    w.pb->repaint();
    w.ListaARespaldar->setCurrentRow(index);
    w.xxx1 = folder;
    w.quedirectorio->setText(shownPath(folder));
    w.Labelavance->setText(QStringLiteral("midiendo y listando la carpeta…"));
}

// The text in megabytes is set first and stands unless textoGigas() has a text for this size,
// which then replaces it.
void RunPresenter::onMeasured(double megas)
{
    m_window.Labellosmegas->setText(fromUtf8Text(salvenda::backup::textoMegas(megas)));
    if (const auto giga = salvenda::backup::textoGigas(megas))
        m_window.Labellosmegas->setText(fromUtf8Text(*giga));
}

void RunPresenter::onPacking(quint64 done, quint64 total, const QString& file, const salvenda::backup::RunBytes& run)
{
    // Progress gathered before the cancel can still arrive; without this return it would overwrite
    // "cancelando…".
    if (m_run && m_run->isCancelRequested())
        return;
    constexpr double kMiB = 1048576.0;
    // The megabytes are the folder's; the time left is the whole run's.
    QString text = QStringLiteral("%1 de %2 MB").arg(qRound64(done / kMiB)).arg(qRound64(total / kMiB));
    const auto left =
        m_timeLeft.shown(salvenda::frontend::TimeLeft::Clock::now(), salvenda::frontend::rawSecondsLeft(run));
    if (left)
        text += fromUtf8Text(salvenda::frontend::timeLeftText(*left));
    if (!file.isEmpty()) {
        const QString name = shownPath(QFileInfo(file).fileName());
        // The name is cut in the middle to fit 120 pixels of the label's font, which keeps its
        // beginning and its extension in sight.
        text += QStringLiteral(" · ") + m_window.Labelavance->fontMetrics().elidedText(name, Qt::ElideMiddle, 120);
    }
    m_window.Labelavance->setText(text);
}

void RunPresenter::onEntryUnchanged()
{
    // Shown until the next folder starts.
    m_window.Labelavance->setText(QStringLiteral("sin cambios: se conserva su archivo"));
}

// Panel6 is hidden only after a normal end; after a cancel, a lost folder or a folder problem it
// stays as it was.
void RunPresenter::endBackupDisplay(bool normalEnd)
{
    m_window.pb->hide();
    if (normalEnd)
        m_window.Panel6->hide();
}

// The end of the packing, not of the run: a copy and a countdown may still follow. The report is
// copied because lastBackupReport() hands it out until the next backup replaces it.
void RunPresenter::onBackupFinished(const salvenda::backup::RunReport& report)
{
    m_lastReport = std::make_unique<salvenda::backup::RunReport>(report);
    endBackupDisplay(!report.cancelled && !report.backupFolderLost
                     && report.backupFolderProblem == salvenda::backup::BackupFolderProblem::None);
    // A cancel takes precedence: a report that is both cancelled and without its folder reads
    // "respaldo cancelado".
    m_window.Labelavance->setText(report.cancelled          ? QStringLiteral("respaldo cancelado")
                                  : report.backupFolderLost ? QStringLiteral("respaldo detenido")
                                                            : QStringLiteral("respaldo terminado"));
    const std::string backupFolder = toUtf8Path(m_runBackupFolder);
    std::string folderProblem = summary::backupFolderMessage(report, backupFolder);
    // At most one box is shown: the lost folder is told only when the first message is empty.
    if (folderProblem.empty())
        folderProblem = summary::lostFolderMessage(report, backupFolder);
    if (!folderProblem.empty())
        m_window.reportError(fromUtf8Text(folderProblem));
    // A plain backup emits backupFinished() from onRunFinished() instead, so its receivers hear it
    // once per run in either case.
    if (m_run && m_run->kind() == salvenda::backup::RunKind::BackupCopyPowerOff) {
        // The sequence goes on (or ends) as the run decides.
        m_window.ButtonCancelar->setVisible(false);
        emit backupFinished();
    }
}

// Called for plain backups only. With a sink set no box opens and the call returns at once;
// otherwise it blocks until the user closes the box.
void RunPresenter::showBackupSummary(const salvenda::backup::RunReport& report)
{
    if (report.backupFolderProblem != salvenda::backup::BackupFolderProblem::None || report.backupFolderLost
        || report.entries.empty())
        return;  // told as an error already, or nothing was chosen
    const QString text =
        fromUtf8Text(summary::fullText(report, toUtf8Path(m_runBackupFolder), std::chrono::system_clock::now()));
    // A cancelled run counts as a problem even when every folder it reached was packed well.
    const bool problems = report.failedCount() > 0 || report.issueCount() > 0 || report.cancelled;
    const QString headline = fromUtf8Text(summary::headline(report));
    if (m_summarySink) {
        m_summarySink(headline, text, problems);
        return;
    }
    QMessageBox box(problems ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("Respaldo"), headline,
                    QMessageBox::Ok, &m_window);
    box.setInformativeText(
        QStringLiteral("El informe queda en %1").arg(m_window.settingsPath(TForm2::reportFileName())));
    box.setDetailedText(text);
    box.exec();
}

// Reached in a copy on its own and in the sequence. The window's cancel button goes because
// cancelBackup() acts only in the backup stage; from here the dialog's own cancel reaches the run.
void RunPresenter::onCopyStarted()
{
    m_stage = Stage::Copy;
    m_window.ButtonCancelar->setVisible(false);
    m_copyDialog = std::make_unique<MirrorCopyDialog>(&m_window);
    // Makes the dialog a window of its own although it has the main window as parent.
    m_copyDialog->setWindowFlag(Qt::Dialog);
    connect(m_copyDialog.get(), &MirrorCopyDialog::cancelRequested, this, [this] {
        if (m_run)
            m_run->cancel();
        if (m_copyDialog)
            m_copyDialog->showCancelling();
    });
    m_copyDialog->show();
}

void RunPresenter::onCopyProgress(const salvenda::backup::MirrorJobProgress& progress, int problems)
{
    if (!m_copyDialog)
        return;
    m_copyDialog->showProgress(progress);
    m_copyDialog->showProblemCount(problems);
}

// The signal's outcomes are left out here, as the same account comes with onRunFinished().
// Releasing the pointer makes any later progress or cancel find no dialog and do nothing.
void RunPresenter::onCopyFinished()
{
    if (m_copyDialog) {
        m_copyDialog->hide();
        m_copyDialog.release()->deleteLater();  // it may be the sender of a cancel being served
    }
}

// The countdown only shows the wait: the time left comes from the run's ticks, and the user's
// cancel goes back to the run, whose finished() then removes the window.
void RunPresenter::onCountdownStarted(qint64 waitMs, bool problems)
{
    m_stage = Stage::Countdown;
    m_countdown = std::make_unique<PowerOffCountdown>(waitMs, &m_window);
    if (problems)
        m_countdown->setMessage(
            QStringLiteral(
                "El respaldo y la copia terminaron con problemas\n(están en %1).\nLa computadora se apagará en:")
                .arg(TForm2::reportFileName()));
    connect(m_countdown.get(), &PowerOffCountdown::cancelled, this, [this] {
        if (m_run)
            m_run->cancel();
    });
    m_countdown->start();
}

// The order matters: the driver is let go first, so isRunning() is false for all that follows,
// including receivers of the signals emitted below, which may therefore start another run. A
// pending close comes last, after the controls are free.
void RunPresenter::onRunFinished(const salvenda::backup::RunOutcome& outcome)
{
    using salvenda::backup::RunEnd;
    using salvenda::backup::RunKind;
    m_run.release()->deleteLater();  // its signal is being delivered right now
    m_stage = Stage::Idle;
    if (m_countdown) {
        m_countdown->hide();
        m_countdown.release()->deleteLater();  // it may be the sender
    }
    // Failures to record the run are told whatever way it ended, also after a success or while the
    // window is about to close.
    for (const std::string& failure : outcome.recordFailures)
        m_window.reportError(QString::fromStdString(failure));
    if (outcome.end == RunEnd::Failed) {
        // What stopped the run, in the words of its account (without the
        // account's "ERROR" mark: the box says that already).
        std::string line = salvenda::frontend::failureLine(outcome.failure.value_or(salvenda::backup::RunFailure {}));
        const std::string mark = "ERROR  ";
        // Only a mark at the very start is cut: "ERROR  disco lleno" becomes "disco lleno", and a
        // line without it, even an empty one, is left alone.
        if (line.compare(0, mark.size(), mark) == 0)
            line.erase(0, mark.size());
        m_window.reportError(fromUtf8Text(line));
    }

    switch (outcome.kind) {
    case RunKind::Backup:
        // The controls are freed before the summary, whose box blocks, so backupFinished() is
        // emitted only once that box has been closed.
        m_window.setWorking(false);
        if (outcome.backup && !m_closeAfterRun)
            showBackupSummary(*outcome.backup);
        emit backupFinished();
        break;
    case RunKind::Copy:
        // The starters stay disabled until the account has been read.
        if (outcome.mirrors && !m_closeAfterRun)
            MirrorCopySummary::show(&m_window, *outcome.mirrors, m_runBackupFolder);
        m_window.setWorking(false);
        break;
    case RunKind::BackupCopy:  // not offered by the window
    case RunKind::BackupCopyPowerOff:
        m_window.setWorking(false);
        if (outcome.end == RunEnd::CopyRefusedBusy && outcome.mirrors) {
            // Another run works in the backup folder: told, and the computer stays on.
            for (const salvenda::backup::MirrorOutcome& mirror : *outcome.mirrors) {
                // Only the first mirror refused for this reason is told: two mirrors refused by
                // the same busy folder give one box. The break leaves the loop, not the switch.
                if (mirror.result.refusal == salvenda::backup::MirrorRefusal::RunInProgress) {
                    m_window.reportError(fromUtf8Text(
                        summary::runInProgressMessage(mirror.result.runHolder, mirror.result.runLockFile)));
                    break;
                }
            }
        }
        if (outcome.end == RunEnd::PowerOffRefused) {
            // Told, not dropped: the user finds the computer still on and knows why.
            QString message = QStringLiteral("El sistema no aceptó apagar la computadora");
            if (!outcome.powerOffDetail.empty())
                message += QStringLiteral(": ") + QString::fromStdString(outcome.powerOffDetail);
            m_window.reportError(message);
        }
        // The two flags differ when the system refuses: the first tells that the power-off was
        // asked, the second is true only for an end of PoweredOff.
        emit sequenceFinished(outcome.powerOffAsked(), outcome.end == RunEnd::PoweredOff);
        break;
    }
    if (!m_closeAfterRun)
        notifyRunEnd(outcome);
    if (m_closeAfterRun) {
        // The window was closed during the run; it closes now that the run has stopped.
        m_closeAfterRun = false;
        m_window.close();
    }
}

// The same notification as the console program's, through the same system
// service, shown off the window's thread. The missing disk's day is kept
// when it is handed over: the window does not wait to hear how it went.
void RunPresenter::notifyRunEnd(const salvenda::backup::RunOutcome& outcome)
{
    namespace frontend = salvenda::frontend;
    // Both are set by start(), so this only guards a call made before any run.
    if (!m_notifier || !m_runSettings)
        return;
    const SettingsFiles files = m_window.settingsFiles();
    frontend::NotifyOptions options;
    try {
        options = frontend::notifyOptions(frontend::OptionsFile::load(files));
    } catch (const frontend::FileError&) {
        // Told at the start; the defaults count.
    }
    const frontend::RunNotification notice = frontend::runNotification(
        *m_runSettings, outcome, options, outcome.refusedBusy() ? std::string() : files.path(SettingsFiles::kReport));
    if (notice.kind == frontend::RunNotification::Kind::None)
        return;
    if (notice.kind == frontend::RunNotification::Kind::DiskMissing) {
        const auto now = std::chrono::system_clock::now();
        // A missing disk is notified once a day at most. If the record of that day cannot be read
        // or written, the error is told and the notification is still shown, so a broken file
        // never silences it.
        try {
            if (frontend::notifiedToday(files, frontend::kDiskNoticeKey, now))
                return;
            frontend::noteNotified(files, frontend::kDiskNoticeKey, now);
        } catch (const frontend::FileError& error) {
            m_window.reportError(fileFailure(error).message());
        }
    }
    // Assigning to a thread that is still joinable would end the program, so the previous
    // notification is waited for first. The new thread gets copies of the notifier and the words
    // and touches no member of this object.
    if (m_notifyThread.joinable())
        m_notifyThread.join();
    m_notifyThread =
        std::thread([notifier = m_notifier, notification = notice.notification] { notifier->show(notification); });
}

// Joins two independent messages. With neither, nothing shows; a late backup alone gets its own
// box; a notice alone is shown with its report paths; with both, the late line is added at the end
// of the notice.
void RunPresenter::showUnattendedNotice()
{
    namespace frontend = salvenda::frontend;
    const SettingsFiles files = m_window.settingsFiles();
    // The late backup's line, with the date of the last good backup.
    QString late;
    try {
        const frontend::NotifyOptions options = frontend::notifyOptions(frontend::OptionsFile::load(files));
        const auto last = frontend::lastGoodBackup(files);
        // last is dereferenced below without a check, which relies on backupLate() being false
        // when no good backup is recorded.
        if (frontend::backupLate(last, options.lateDays, std::chrono::system_clock::now())) {
            const salvenda::platform::Notification words = frontend::lateNotification(*last, options.lateDays);
            late = fromUtf8Text(words.summary + ". " + words.body);
        }
    } catch (const frontend::FileError& error) {
        // After this error the late line stays empty, and the notice is still looked for.
        m_window.reportError(fileFailure(error).message());
    }
    const auto notice = files.takeNotice();  // told once
    if (!notice) {
        if (late.isEmpty())
            return;
        if (m_summarySink) {
            m_summarySink(late, QString(), true);
        } else {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Respaldo"), late, QMessageBox::Ok, &m_window);
            box.exec();
        }
        return;
    }
    // Which run it was and what went wrong; the whole account is in the report.
    const salvenda::frontend::NoticeParts parts = salvenda::frontend::splitNotice(notice->text);
    const QString headline = fromUtf8Text(parts.headline);
    // A check of the copies adds its own lines, and has its own report.
    namespace verifytexts = salvenda::frontend::verifytexts;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the check's headline. A text that begins with it names only the check's
    // report; run lines followed by it name both reports; a text without it names only the run's.
    const bool onlyCheck = notice->text.rfind(verifytexts::kNoticeHeadline, 0) == 0;
    const bool withCheck = notice->text.find(verifytexts::kNoticeHeadline) != std::string::npos;
    QString text = fromUtf8Text(parts.text) + QStringLiteral("\n");
    if (!onlyCheck)
        text += QStringLiteral("\nEl informe completo está en %1")
                    .arg(fromUtf8Path(files.readPath(SettingsFiles::kReport)));
    if (withCheck)
        text += QStringLiteral("\nEl informe de la verificación está en %1")
                    .arg(fromUtf8Path(files.readPath(SettingsFiles::kVerifyReport)));
    if (!late.isEmpty())
        text += QStringLiteral("\n") + late;
    if (m_summarySink) {
        m_summarySink(headline, text, true);
    } else {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Respaldo"), headline, QMessageBox::Ok, &m_window);
        box.setInformativeText(text);
        box.exec();
    }
    // A notice that stays is told again at the next start; why it stays is told now.
    if (notice->notRemoved)
        m_window.reportError(fileFailure(*notice->notRemoved).message());
}
