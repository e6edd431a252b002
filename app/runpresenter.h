#pragma once
// What the main window shows of a run: it starts the engine's run job with
// what the window's folder list and folder texts say, then follows its
// stages (the backup on the progress bar, the copy in its dialog, the wait
// in the countdown) and closes each run with its account or its error. Every
// decision between the steps is the run's; the presenter only shows them.
//
// It works on the window's controls; the window keeps its form, its settings
// edits and its buttons' handlers, which start runs here.

#include "backup/backuprun.h"
#include "frontend/timeleft.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

class MirrorCopyDialog;
class PowerOffCountdown;
class RunDriver;
class TForm2;
namespace salvenda::frontend {
class SettingsRunRecorder;
}
namespace salvenda::platform {
class Notifier;
class PowerOff;
}  // namespace salvenda::platform
namespace salvenda::backup {
struct MirrorJobProgress;
struct RunOutcome;
struct RunSettings;
enum class RunKind;
}  // namespace salvenda::backup

class RunPresenter : public QObject {
    Q_OBJECT
public:
    explicit RunPresenter(TForm2& window);
    // Cancels the run under way and waits for it: it uses the recorder and
    // the power-off, which go with the presenter.
    ~RunPresenter() override;

    // How folders become archives in a run; the built-in ZIP writer unless
    // set (tests).
    void setPacker(salvenda::backup::Packer packer) { m_packer = std::move(packer); }
    // Where the account of a finished run is shown; a box unless set.
    using SummarySink = std::function<void(const QString& headline, const QString& text, bool problems)>;
    void setSummarySink(SummarySink sink) { m_summarySink = std::move(sink); }
    // Tests shorten the wait and give a power-off that switches nothing off.
    void setPowerOffWait(qint64 ms) { m_powerOffWaitMs = ms; }
    void setPowerOff(std::shared_ptr<salvenda::platform::PowerOff> powerOff);
    // Shows the desktop notification at the end of a run
    // (frontend/notifications.h); the system's own unless set.
    void setNotifier(std::shared_ptr<salvenda::platform::Notifier> notifier);

    // Starts a run of the engine's run job unless one works already.
    // `full`: pack every chosen folder, also those unchanged since their archive.
    void start(salvenda::backup::RunKind kind, bool full = false);

    // Whether a run (a backup, a copy or the whole sequence) works now.
    bool isRunning() const;
    // Whether a run is packing folders now.
    bool isBackupRunning() const;
    bool isSequenceRunning() const;
    // Whether a run is packing or copying now: closing the window would cut it short.
    bool isWorking() const;
    // The report of the last finished backup; null before the first.
    const salvenda::backup::RunReport* lastBackupReport() const { return m_lastReport.get(); }
    // The countdown shown now, if any.
    PowerOffCountdown* powerOffCountdown() const { return m_countdown.get(); }

    // Stops the backup under way, if any; backupFinished() follows.
    void cancelBackup();
    // The window is being closed: a run that packs or copies stops, keeping
    // every archive and mirror file whole, and the window is closed again
    // once it has (no account is shown, no copy or power-off follows).
    // False when no such run works.
    bool stopAndCloseAfter();
    // Whether the window waits for the run to stop before it closes.
    bool closesAfterRun() const { return m_closeAfterRun; }
    // A countdown under way is called off at once (the window closes).
    void callOffCountdown();

    // Tells, once, the notice that the last unattended run left, and that
    // the backup is late when no backup has ended well for the options' days.
    void showUnattendedNotice();

signals:
    // A backup run has ended (also one with nothing to do, or refused).
    void backupFinished();
    // The backup-copy-power-off sequence has ended: with the power-off
    // asked (`poweredOff` tells whether the system took it) or stopped
    // before it.
    void sequenceFinished(bool powerOffAsked, bool poweredOff);

private:
    void onEntryStarted(int index, const QString& folder);
    void onMeasured(double megas);
    void onPacking(quint64 done, quint64 total, const QString& file, const salvenda::backup::RunBytes& run);
    void onEntryUnchanged();
    void onBackupFinished(const salvenda::backup::RunReport& report);
    void showBackupSummary(const salvenda::backup::RunReport& report);
    void onCopyStarted();
    void onCopyProgress(const salvenda::backup::MirrorJobProgress& progress, int problems);
    void onCopyFinished();
    void onCountdownStarted(qint64 waitMs, bool problems);
    void onRunFinished(const salvenda::backup::RunOutcome& outcome);
    void endBackupDisplay(bool normalEnd);
    void notifyRunEnd(const salvenda::backup::RunOutcome& outcome);

    TForm2& m_window;
    salvenda::backup::Packer m_packer;
    SummarySink m_summarySink;
    std::unique_ptr<RunDriver> m_run;
    std::unique_ptr<salvenda::frontend::SettingsRunRecorder> m_recorder;
    std::unique_ptr<salvenda::backup::RunReport> m_lastReport;
    QString m_runBackupFolder;
    salvenda::frontend::TimeLeft m_timeLeft;  // of the run under way
    bool m_closeAfterRun = false;

    // What the run under way is doing, as far as the window has heard.
    enum class Stage { Idle, Backup, Copy, Countdown, PowerOff };
    Stage m_stage = Stage::Idle;
    std::unique_ptr<MirrorCopyDialog> m_copyDialog;
    std::unique_ptr<PowerOffCountdown> m_countdown;
    std::shared_ptr<salvenda::platform::PowerOff> m_powerOff;
    qint64 m_powerOffWaitMs;  // TForm2::kPowerOffWaitMs unless set
    std::shared_ptr<salvenda::platform::Notifier> m_notifier;
    // The last run's settings, for the words of its notification.
    std::unique_ptr<salvenda::backup::RunSettings> m_runSettings;
    // Shows the last notification: the system may take its time (a balloon
    // on Windows stays until it is gone), which the window does not wait for.
    std::thread m_notifyThread;
};
