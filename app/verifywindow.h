#pragma once
// The window that checks the copies: every archive and version of the
// backup folder and of each mirror read back whole where it lies, and a
// copy that fails or is missing healed from a good one (backup/verify.h),
// or only checked when "Solo comprobar, sin cambiar nada" is ticked. It
// shows the places the settings name, the progress (a bar and a line with
// the place and the file), a cancel button, and at the end the account,
// kept in the check's report file and, when something could not be healed,
// in the notice the main window tells at its next start, as the console
// program's "verificar" keeps them (frontend/verifyrun.h).
//
// The window only translates between the user and the engine: the check
// runs on a worker thread of its own, which never touches a widget; its
// progress reaches the window's thread as the latest state, shown once per
// turn of the event loop.

#include "backup/verify.h"
#include "frontend/settingsfiles.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class VerifyWindow : public QWidget {
    Q_OBJECT
public:
    // The places and options are read from `files` when a check starts.
    explicit VerifyWindow(salvenda::frontend::SettingsFiles files, QWidget* parent = nullptr);
    ~VerifyWindow() override;

    // How the check is run on the worker thread: the engine's verifyCopies
    // unless set (tests wrap it to stop at a chosen moment).
    using Verifier = std::function<salvenda::backup::VerifyReport(const salvenda::backup::VerifyRequest&,
                                                                  const salvenda::backup::VerifyProgressFunction&,
                                                                  const std::atomic<bool>& cancel)>;
    void setVerifier(Verifier verifier) { m_verifier = std::move(verifier); }

    bool isVerifying() const { return m_thread.joinable(); }
    // The last check ended in this window; null before the first.
    const salvenda::backup::VerifyReport* lastReport() const { return m_report.get(); }

public slots:
    // Starts a check as the checkbox asks; nothing while one runs.
    void startVerify();
    void cancelVerify();

signals:
    // A check has ended (or was refused) and its account is shown.
    void verifyFinished(const QString& account);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The places the settings name, shown above the controls.
    void showPlaces();
    void showProgress();
    void finishVerify(std::shared_ptr<salvenda::backup::VerifyReport> report);
    void setBusy(bool busy);

    salvenda::frontend::SettingsFiles m_files;
    Verifier m_verifier;
    std::unique_ptr<salvenda::backup::VerifyReport> m_report;

    QLabel* m_places;
    QCheckBox* m_checkOnly;
    QLabel* m_status;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    QPushButton* m_verify;
    QLabel* m_headline;
    QPlainTextEdit* m_account;

    // The check under way.
    std::thread m_thread;
    std::atomic<bool> m_cancelAsked {false};
    bool m_closeWhenDone = false;
    std::mutex m_mutex;
    salvenda::backup::VerifyProgress m_progress;  // the latest, for the window
    bool m_progressQueued = false;
};
