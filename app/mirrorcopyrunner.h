#pragma once
// Runs the mirror copy from the window: the copy works on a thread of its
// own while its progress window shows where it stands and the main window
// keeps answering; the caller gets back every mirror's outcome when the copy
// has ended. The backup button handler and the backup-copy-power-off
// sequence both use it.

#include "backup/mirrorcopyjob.h"

#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class MirrorCopyDialog;
class QWidget;

class MirrorCopyRunner : public QObject {
    Q_OBJECT
public:
    // The backup folder text and the mirror texts as they stand; `window`
    // owns the progress window.
    MirrorCopyRunner(const QString& backupFolder, const QStringList& mirrors, QWidget* window);
    // A copy still running is cancelled and waited for.
    ~MirrorCopyRunner() override;

    // Copies into every mirror with the progress window shown, and returns
    // when the copy has ended (done, or cancelled from the window or by
    // cancel()).
    std::vector<salvenda::backup::MirrorOutcome> exec();
    void cancel();

    MirrorCopyDialog* dialog() const { return m_dialog.get(); }

    // The whole mirror copy of the main window: the widgets in `disable` are
    // disabled from start to end, the copy runs with its progress window,
    // and, when `summary` is set, its outcome is shown in a box (brief for a
    // clean copy, every failure otherwise).
    static std::vector<salvenda::backup::MirrorOutcome> copyToMirrors(QWidget* window, const QString& backupFolder,
                                                                      const QStringList& mirrors,
                                                                      const QList<QWidget*>& disable, bool summary);
    // The summary box alone.
    static void showSummary(QWidget* window, const std::vector<salvenda::backup::MirrorOutcome>& outcomes,
                            const QString& backupFolder);

private:
    void refresh();

    salvenda::backup::MirrorCopyJob m_job;
    std::unique_ptr<MirrorCopyDialog> m_dialog;
    QEventLoop m_loop;
    std::thread m_worker;

    std::mutex m_mutex;  // guards the fields below, written by the worker
    salvenda::backup::MirrorJobProgress m_progress;
    bool m_progressChanged = false;
    std::vector<salvenda::backup::MirrorOutcome> m_outcomes;
    std::atomic<int> m_problems {0};
    std::atomic<bool> m_finished {false};
};
