/*
 * Runs one backup-and-copy job on a worker thread and turns its events into Qt signals on the
 * driver's own thread. The worker appends each event to a queue under m_mutex, and a single queued
 * call to deliver empties it and emits in order. Progress merges into the queue's last item when
 * that is of the same kind, while one-off events are queued as closures that stay separate. The
 * last closure joins the worker and reports the outcome, so a run counts as over when that closure
 * has been delivered, not when the job returns.
 */
#include "rundriver.h"

#include "pathtext.h"

#include <QMetaObject>

using namespace salvenda::backup;

RunDriver::RunDriver(QObject* parent)
    : QObject(parent)
{ }

// Cancelling first keeps the join short. What is still queued is dropped unemitted.
RunDriver::~RunDriver()
{
    if (m_job)
        m_job->cancel();
    if (m_thread.joinable())
        m_thread.join();
}

// The job outlives its run until the next start replaces it, so a cancelled run still answers true
// after it has ended.
bool RunDriver::isCancelRequested() const { return m_job && m_job->cancelRequested(); }

void RunDriver::cancel()
{
    if (m_job)
        m_job->cancel();
}

// Applies `change` to the queue under the lock and posts a delivery if none is pending: 100 events
// recorded before the event loop gets round to it cost one deliver call. `change` must not call
// record itself, as the mutex would be locked twice.
template <typename F> void RunDriver::record(F&& change)
{
    bool queue = false;
    {
        std::lock_guard lock(m_mutex);
        change(m_queue);
        queue = !m_deliveryQueued;
        m_deliveryQueued = true;
    }
    if (queue)
        QMetaObject::invokeMethod(this, &RunDriver::deliver, Qt::QueuedConnection);
}

void RunDriver::recordStep(Step step)
{
    record([&](std::deque<Item>& queue) { queue.emplace_back(std::move(step)); });
}

void RunDriver::deliver()
{
    // Taking the whole queue in one swap lets the signals go out unlocked, so a slow slot doesn't
    // hold up the worker. Clearing the flag under the same lock means an event recorded from here
    // on posts a new delivery.
    std::deque<Item> items;
    {
        std::lock_guard lock(m_mutex);
        items.swap(m_queue);
        m_deliveryQueued = false;
    }
    for (Item& item : items)
        emitItem(item);
}

void RunDriver::emitItem(Item& item)
{
    if (auto* backup = std::get_if<BackupProgress>(&item)) {
        // One merged item can hold several kinds of news, and the folder's start goes out before
        // its size and packing progress.
        if (backup->started)
            emit entryStarted(backup->started->index, fromUtf8Path(backup->started->folder));
        if (backup->megas)
            emit measured(*backup->megas);
        if (!backup->files.empty())
            emit filesListed(std::make_shared<std::vector<FileBatch>>(std::move(backup->files)));
        if (backup->packing)
            emit packing(backup->packing->bytesDone, backup->packing->bytesTotal,
                         fromUtf8Path(backup->packing->currentFile), backup->runBytes);
    } else if (auto* copy = std::get_if<CopyProgress>(&item)) {
        emit copyProgress(copy->progress, copy->problems);
    } else if (auto* step = std::get_if<Step>(&item)) {
        (*step)();
    }
}

void RunDriver::start(RunSettings settings, RunSeams seams)
{
    // m_running stays true until the final step is delivered, so a start in between is ignored
    // rather than replacing a job still in use.
    if (m_running || m_thread.joinable())
        return;
    m_running = true;
    m_kind = settings.kind;
    m_job = std::make_unique<RunJob>(std::move(settings), std::move(seams));
    m_thread = std::thread([this] {
        // Backup progress merges into the last queued item when that is
        // backup progress too; a new folder makes what was pending about
        // the previous one stale.
        const auto backup = [this](auto&& change) {
            record([&](std::deque<Item>& queue) {
                if (queue.empty() || !std::holds_alternative<BackupProgress>(queue.back()))
                    queue.emplace_back(BackupProgress {});
                change(std::get<BackupProgress>(queue.back()));
            });
        };
        RunEvents events;
        events.backup.entryStarted = [&](const BackupEntry& entry) {
            backup([&](BackupProgress& p) {
                p.started = entry;
                p.megas.reset();
                p.packing.reset();
            });
        };
        events.backup.measured = [&](double megas) { backup([&](BackupProgress& p) { p.megas = megas; }); };
        events.backup.files = [&](FileBatch&& batch) {
            // Batches add up, whereas the size and the packing progress keep just the latest
            // value.
            backup([&](BackupProgress& p) { p.files.push_back(std::move(batch)); });
        };
        events.backup.packing = [&](const ZipProgress& progress, const RunBytes& run) {
            backup([&](BackupProgress& p) {
                p.packing = progress;
                p.runBytes = run;
            });
        };
        events.backup.entryFinished = [this](const EntryReport& report) {
            if (report.unchanged)
                recordStep([this] { emit entryUnchanged(); });
        };
        events.backupFinished = [this](const RunReport& report) {
            recordStep([this, report] { emit backupFinished(report); });
        };
        events.copyStarted = [this] { recordStep([this] { emit copyStarted(); }); };
        // Called with null for a failure. The count is kept outside the item so that it carries on
        // across items: with 2 problems already delivered, two more failures give one new item
        // saying 4.
        const auto copy = [this](const MirrorJobProgress* progress) {
            record([&](std::deque<Item>& queue) {
                if (queue.empty() || !std::holds_alternative<CopyProgress>(queue.back()))
                    queue.emplace_back(CopyProgress {});
                auto& last = std::get<CopyProgress>(queue.back());
                if (progress)
                    last.progress = *progress;
                else
                    ++m_copyProblems;
                last.problems = m_copyProblems;
            });
        };
        events.copy.progress = [copy](const MirrorJobProgress& progress) { copy(&progress); };
        events.copy.failure = [copy](int, const CopyFailure&) { copy(nullptr); };
        events.copyFinished = [this](const std::vector<MirrorOutcome>& outcomes) {
            recordStep([this, outcomes] { emit copyFinished(outcomes); });
        };
        events.countdownStarted = [this](std::chrono::milliseconds wait, bool problems) {
            recordStep([this, wait, problems] { emit countdownStarted(wait.count(), problems); });
        };
        events.countdownTick = [this](std::chrono::milliseconds left) {
            recordStep([this, left] { emit countdownTick(left.count()); });
        };
        events.powerOffAsked = [this] { recordStep([this] { emit powerOffAsked(); }); };

        // The run job ends a run that throws as failed; this catches what
        // throws around it (the events' own work here), so that the thread
        // never ends the program through std::terminate and the window
        // always hears of the end.
        RunOutcome outcome;
        try {
            outcome = m_job->run(events);
        } catch (...) {
            outcome = RunOutcome {};
            outcome.kind = m_kind;
            outcome.end = RunEnd::Failed;
            outcome.failure = currentFailure();
            outcome.problems = true;
        }
        recordStep([this, outcome = std::move(outcome)] {
            // finishNow may have joined already. Otherwise the worker has little left to do after
            // queueing this step, so the join is brief. Joining and clearing m_running before the
            // signal lets a slot of `finished` start the next run.
            if (m_thread.joinable())
                m_thread.join();
            m_running = false;
            emit finished(outcome);
        });
    });
}

void RunDriver::finishNow()
{
    if (!m_job)
        return;
    m_job->cancel();
    if (m_thread.joinable())
        m_thread.join();
    // With the worker joined nothing more can be queued, so this emits all that remains,
    // `finished` included, before returning. A delivery still posted then finds an empty queue.
    deliver();
}
