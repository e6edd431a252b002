#pragma once
// The main window: the folder list, the backup folder and the two mirror
// folders, and the buttons that start the work.

#include "backup/backuprun.h"
#include "frontend/settingsfiles.h"
#include "textfile.h"
#include "ui_Unit2.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PowerOffCountdown;
class RestoreWindow;
class RunPresenter;
class VerifyWindow;
namespace salvenda::platform {
class Notifier;
class PowerOff;
}  // namespace salvenda::platform

class QKeyEvent;
class TForm1;

// True when `CualArchivo` names an existing regular file (links followed).
bool ExisteArchivo(const QString& CualArchivo);

class TForm2 : public QWidget, public Ui::TForm2 {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // The program folder: where the program file lies. Empty until the
    // window has been shown. The settings files are there while it may be
    // written, else in the user's settings folder
    // (salvenda::frontend::SettingsFiles::ofProgram).
    QString RaizExe;
    // The text buffer through which the folder files are written and read.
    TextBuffer Memo1;

    // The program file whose folder becomes RaizExe; the running program's
    // file unless set (tests set it to a file in a temporary folder).
    void setExecutablePath(const QString& path) { m_executablePath = path; }

    // Where failures are shown; the error box unless set.
    using ErrorSink = std::function<void(const QString& message)>;
    void setErrorSink(ErrorSink sink) { m_errorSink = std::move(sink); }

    // Opens a web address through the desktop; ShellOpener unless set (tests).
    using ShellOpen = std::function<bool(const QString& address, QString* error)>;
    void setShellOpen(ShellOpen open) { m_shellOpen = std::move(open); }

    // Gives the window its size (907 x 579, or what the work area of its
    // screen allows, never below its minimum) and centres it there.
    void placeCentred();

    // The full path where a settings file is written.
    QString settingsPath(const QString& fileName) const;
    // Writes the folder list to salvenda.txt.
    void saveFolderList();

    // Backup run (runpresenter.h)
    // The entry being packed, as the folder list gives it.
    QString xxx1;
    // How folders become archives in a run; the built-in ZIP writer unless
    // set (tests).
    void setPacker(salvenda::backup::Packer packer);
    // Where the account of a finished run is shown; a box unless set.
    using SummarySink = std::function<void(const QString& headline, const QString& text, bool problems)>;
    void setSummarySink(SummarySink sink);
    // Whether a run (a backup, a copy or the whole sequence) works now.
    bool isRunning() const;
    // Whether a run is packing folders now.
    bool isBackupRunning() const;
    // The report of the last finished backup; null before the first.
    const salvenda::backup::RunReport* lastBackupReport() const;
    // Stops the backup under way, if any; backupFinished() follows.
    void cancelBackup();

    // Backup, copy and power off
    // The wait between the end of the copy and the power-off.
    static constexpr qint64 kPowerOffWaitMs = 15 * 60 * 1000;
    // Tests shorten the wait and give a power-off that switches nothing off.
    void setPowerOffWait(qint64 ms);
    void setPowerOff(std::shared_ptr<salvenda::platform::PowerOff> powerOff);
    // Shows the desktop notifications of the runs; the system's own unless set.
    void setNotifier(std::shared_ptr<salvenda::platform::Notifier> notifier);
    // The countdown shown now, if any.
    PowerOffCountdown* powerOffCountdown() const;
    bool isSequenceRunning() const;
    // The file whose presence at start says that the last unattended run
    // had problems, and what they were.
    static QString unattendedNoticeFileName();
    // The file that keeps the account of the last run.
    static QString reportFileName();

    // What the run presenter shows a run with, beside the controls.
    // Where failures are shown: the error sink, else the error box.
    void reportError(const QString& message);
    // The settings files, where the program folder's rule puts them.
    salvenda::frontend::SettingsFiles settingsFiles() const;
    // Disables what would start another run or change the list, and shows
    // the cancel button, while work is under way.
    void setWorking(bool working);
    // The buttons that start a run, a copy or the whole sequence.
    void enableStarters(bool enabled);
    // "cantidad de archivos " and the rows of the file list.
    void showFileCount();

    // File list
    // Appends every file of the tree under `path` to ListBox1 and shows the
    // number of listed files in Labelcantidad. The list is never cleared: it
    // holds every file listed since the program started. Throws AppError
    // when the path is not a folder that can be listed; nothing is appended
    // then and the label keeps its text.
    void LeerDirectorio(const QString& path);
    // The rows of ListBox1 (declared in filelistmodel.h).
    class FileListModel* fileList() const;

    // The restore window open now, if any.
    RestoreWindow* restoreWindow() const;
    // The window that checks the copies, open now, if any.
    VerifyWindow* verifyWindow() const;

    // ---- closing window ----
    // Called with the closing window just before it is shown modally from
    // FormClose; tests use it to replace its shell open and to answer it.
    std::function<void(TForm1&)> onClosingWindow;
    // ------------------------

public slots:
    void FormShow();
    void FormClose();
    void FormKeyPress(QKeyEvent* Key);

    void DirectoryEdit1Change();
    void DirectoryCopia1Change();
    void DirectoryCopia2Change();

    void DriveComboBox1Change();
    void DirectoryListBox1Change();
    void DirectoryListBox1KeyUp();
    void DirectoryListBox1MouseMove();
    void ButtonAgregarClick();
    void ButtondelcarpetaClick();
    // The folder list's context menu, and its "Restaurar archivos…",
    // "Verificar las copias…" and "Opciones…" entries.
    void ListaARespaldarContextMenu(const QPoint& position);
    void OpcionesClick();
    // Opens the restore window (also Ctrl+R), or raises the one open, over
    // the folders of the list, the backup folder and the mirrors as the
    // window shows them now.
    void RestaurarClick();
    // Opens the window that checks the copies (also Ctrl+Shift+V), or
    // raises the one open, over the backup folder and the mirrors the
    // settings name.
    void VerificarClick();
    // Opens the report `file` with the desktop's viewer (the notification's
    // "Ver informe" starts the window with "--informe" and it).
    void openReport(const QString& file);

    void ButtonBUClick();
    void ButtonCopiarlosClick();
    void ButtonallClick();
    void cxButtonwinrarClick();

signals:
    // A backup run has ended (also one with nothing to do, or refused).
    void backupFinished();
    // The backup-copy-power-off sequence has ended: with the power-off
    // asked (`poweredOff` tells whether the system took it) or stopped
    // before it.
    void sequenceFinished(bool powerOffAsked, bool poweredOff);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs a handler's body; a failure goes to the error display and never
    // leaves the handler.
    void guarded(const std::function<void()>& body);
    void saveEdit(const DirectoryEdit* edit, std::string_view fileName);
    void loadEdit(DirectoryEdit* edit, std::string_view fileName);
    void paintColumns();
    // The add button names the folder selected in the tree.
    void updateAddCaption();
    // Asks before an entry leaves the folder list; true for OK.
    bool confirmRemoval();
    // Asks before closing stops a run; true for "Cancelar y salir".
    bool confirmCloseDuringRun();
    void showUnattendedNotice();
    // Tells the values of the options file that are not taken.
    void tellOptionProblems();

    // Starts the runs and shows them; ended in the destructor, while the
    // controls it shows them on are still there.
    std::unique_ptr<RunPresenter> m_runs;
    QPointer<RestoreWindow> m_restore;
    QPointer<VerifyWindow> m_verify;
    QString m_executablePath;
    // Chosen once the program folder is known.
    std::optional<salvenda::frontend::SettingsFiles> m_settings;
    ShellOpen m_shellOpen;
    ErrorSink m_errorSink;
    TextEncoding m_listEncoding = TextEncoding::Unset;
    bool m_shown = false;
};
