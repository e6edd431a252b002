#pragma once
// Runs the backup engine on a worker thread and hands its events to the
// window's thread as signals. Destroying the job cancels the run and waits
// for the thread.

#include "backup/backuprun.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

class BackupJob : public QObject
{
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
    void filesListed(std::shared_ptr<salvenda::backup::FileBatch> batch);
    void packing(quint64 bytesDone, quint64 bytesTotal, const QString& currentFile);
    void entryFinished(const salvenda::backup::EntryReport& report);
    void finished();

private:
    // Queues `call` to run on the window's thread.
    template <typename F>
    void post(F&& call);

    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
    bool m_running = false;
    salvenda::backup::RunReport m_report;
};
