#pragma once
// Runs the engine's run job on a worker thread and hands what it tells to the
// window's thread as signals. Destroying the driver cancels the run and waits
// for the thread.
//
// The engine can be far faster than a window can show (thousands of missing
// folders fail in a blink): progress is gathered while the window is busy and
// handed over together, only the latest folder and progress and every listed
// file, so the window never replays a run that has long ended and a click on
// Cancel is served at once. The steps of the run (the end of the backup, the
// start and end of the copy, the wait, the power-off) are never merged and
// arrive in their order.

#include "backup/runjob.h"

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

class RunDriver : public QObject {
    Q_OBJECT
public:
    explicit RunDriver(QObject* parent = nullptr);
    ~RunDriver() override;

    // Starts the run. `seams` holds the stand-ins of tests and the window's
    // recorder and power-off; whatever they point to must outlive the run.
    void start(salvenda::backup::RunSettings settings, salvenda::backup::RunSeams seams);
    // Asks the run to stop; finished() follows.
    void cancel();
    // Cancels the run, waits for its thread and hands over everything it
    // told, finished() included, before returning.
    void finishNow();

    bool isRunning() const { return m_running; }
    bool isCancelRequested() const;
    salvenda::backup::RunKind kind() const { return m_kind; }

signals:
    void entryStarted(int index, const QString& folder);
    void measured(double megas);
    void filesListed(std::shared_ptr<std::vector<salvenda::backup::FileBatch>> batches);
    // The folder's bytes packed of its total, and the whole run's bytes.
    void packing(quint64 bytesDone, quint64 bytesTotal, const QString& currentFile,
                 const salvenda::backup::RunBytes& run);
    // The folder last started was not packed: its archive shows it unchanged.
    void entryUnchanged();
    void backupFinished(const salvenda::backup::RunReport& report);
    void copyStarted();
    void copyProgress(const salvenda::backup::MirrorJobProgress& progress, int problems);
    void copyFinished(const std::vector<salvenda::backup::MirrorOutcome>& outcomes);
    void countdownStarted(qint64 waitMs, bool problems);
    void countdownTick(qint64 leftMs);
    void powerOffAsked();
    void finished(const salvenda::backup::RunOutcome& outcome);

private:
    // Progress of the backup since the window last looked.
    struct BackupProgress {
        std::optional<salvenda::backup::BackupEntry> started;
        std::optional<double> megas;
        std::vector<salvenda::backup::FileBatch> files;
        std::optional<salvenda::backup::ZipProgress> packing;
        salvenda::backup::RunBytes runBytes;  // with the latest `packing`
    };
    struct CopyProgress {
        salvenda::backup::MirrorJobProgress progress;
        int problems = 0;
    };
    using Step = std::function<void()>;  // emits one step's signal
    using Item = std::variant<BackupProgress, CopyProgress, Step>;

    // Worker side: adds to the queue (merging progress into the last item
    // when it is of the same kind) and asks the window's thread to look
    // unless it has been asked already.
    template <typename F> void record(F&& change);
    void recordStep(Step step);
    // Window side: hands over everything queued.
    void deliver();
    void emitItem(Item& item);

    std::unique_ptr<salvenda::backup::RunJob> m_job;
    std::thread m_thread;
    bool m_running = false;
    salvenda::backup::RunKind m_kind = salvenda::backup::RunKind::Backup;

    std::mutex m_mutex;
    std::deque<Item> m_queue;
    bool m_deliveryQueued = false;
    int m_copyProblems = 0;  // worker side
};
