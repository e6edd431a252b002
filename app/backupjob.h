#pragma once
// Runs the backup engine on a worker thread and hands its events to the
// window's thread as signals. Destroying the job cancels the run and waits
// for the thread.
//
// The engine can be far faster than a window can show (thousands of missing
// folders fail in a blink): its events are gathered while the window is busy
// and handed over together, only the latest folder and progress and every
// listed file, so the window never replays a run that has long ended and a
// click on Cancel is served at once.

#include "backup/backuprun.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class BackupJob : public QObject {
    Q_OBJECT
public:
    explicit BackupJob(QObject* parent = nullptr);
    ~BackupJob() override;

    // Starts packing `entries` into `backupFolder`. One run per job.
    // The folders in `leaveOut` (the mirrors) are never packed.
    void start(std::vector<salvenda::backup::BackupEntry> entries, int listSize, QString backupFolder,
               salvenda::backup::Packer packer = {}, QStringList leaveOut = {});
    // Asks the run to stop; finished() follows.
    void cancel() { m_cancel.store(true); }
    bool isRunning() const { return m_running; }
    bool isCancelRequested() const { return m_cancel.load(); }

    // Valid after finished().
    const salvenda::backup::RunReport& report() const { return m_report; }

signals:
    void entryStarted(int index, const QString& folder);
    void measured(double megas);
    void filesListed(std::shared_ptr<std::vector<salvenda::backup::FileBatch>> batches);
    void packing(quint64 bytesDone, quint64 bytesTotal, const QString& currentFile);
    void finished();

private:
    // What the worker has told since the window last looked.
    struct Pending {
        std::optional<salvenda::backup::BackupEntry> started;
        std::optional<double> megas;
        std::vector<salvenda::backup::FileBatch> files;
        std::optional<salvenda::backup::ZipProgress> progress;
    };
    // Worker side: records under the lock, and asks the window's thread to
    // look unless it has been asked already.
    template <typename F> void record(F&& change);
    // Window side: hands over everything pending as signals.
    void deliver();

    std::atomic<bool> m_cancel {false};
    std::thread m_thread;
    bool m_running = false;
    salvenda::backup::RunReport m_report;

    std::mutex m_mutex;
    Pending m_pending;
    bool m_deliveryQueued = false;
};
