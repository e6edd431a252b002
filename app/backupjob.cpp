#include "backupjob.h"

#include "pathtext.h"

#include <QMetaObject>

using namespace salvenda::backup;

BackupJob::BackupJob(QObject* parent)
    : QObject(parent)
{ }

BackupJob::~BackupJob()
{
    m_cancel.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

template <typename F> void BackupJob::record(F&& change)
{
    bool queue = false;
    {
        std::lock_guard lock(m_mutex);
        change(m_pending);
        queue = !m_deliveryQueued;
        m_deliveryQueued = true;
    }
    if (queue)
        QMetaObject::invokeMethod(this, &BackupJob::deliver, Qt::QueuedConnection);
}

void BackupJob::deliver()
{
    Pending pending;
    {
        std::lock_guard lock(m_mutex);
        pending = std::move(m_pending);
        m_pending = {};
        m_deliveryQueued = false;
    }
    if (pending.started)
        emit entryStarted(pending.started->index, fromUtf8Path(pending.started->folder));
    if (pending.megas)
        emit measured(*pending.megas);
    if (!pending.files.empty())
        emit filesListed(std::make_shared<std::vector<FileBatch>>(std::move(pending.files)));
    if (pending.progress)
        emit packing(pending.progress->bytesDone, pending.progress->bytesTotal,
                     fromUtf8Path(pending.progress->currentFile));
}

void BackupJob::start(std::vector<BackupEntry> entries, int listSize, QString backupFolder, Packer packer,
                      QStringList leaveOut)
{
    std::vector<std::string> leave;
    for (const QString& folder : leaveOut)
        leave.push_back(toUtf8Path(folder));
    if (m_running || m_thread.joinable())
        return;
    m_running = true;
    m_thread = std::thread([this, entries = std::move(entries), listSize, folder = toUtf8Path(backupFolder),
                            packer = std::move(packer), leave = std::move(leave)]() mutable {
        BackupEvents events;
        events.entryStarted = [this](const BackupEntry& entry) {
            // A new folder: what was pending about the previous one is stale.
            record([&](Pending& p) {
                p.started = entry;
                p.megas.reset();
                p.progress.reset();
            });
        };
        events.measured = [this](double megas) { record([&](Pending& p) { p.megas = megas; }); };
        events.files = [this](FileBatch&& batch) { record([&](Pending& p) { p.files.push_back(std::move(batch)); }); };
        events.packing = [this](const ZipProgress& progress) { record([&](Pending& p) { p.progress = progress; }); };
        RunReport report = runBackup(entries, listSize, folder, events, m_cancel, std::move(packer), leave);
        QMetaObject::invokeMethod(
            this,
            [this, report = std::move(report)]() mutable {
                if (m_thread.joinable())
                    m_thread.join();
                // The last events come before the end.
                deliver();
                m_report = std::move(report);
                m_running = false;
                emit finished();
            },
            Qt::QueuedConnection);
    });
}
