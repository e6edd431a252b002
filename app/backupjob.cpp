#include "backupjob.h"

#include <QMetaObject>

using namespace salvenda::backup;

BackupJob::BackupJob(QObject* parent)
    : QObject(parent)
{
}

BackupJob::~BackupJob()
{
    m_cancel.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

template <typename F>
void BackupJob::post(F&& call)
{
    QMetaObject::invokeMethod(this, std::forward<F>(call), Qt::QueuedConnection);
}

void BackupJob::start(std::vector<BackupEntry> entries, int listSize, QString backupFolder, Packer packer,
                      QStringList leaveOut)
{
    std::vector<std::string> leave;
    for (const QString& folder : leaveOut)
        leave.push_back(folder.toStdString());
    if (m_running || m_thread.joinable())
        return;
    m_running = true;
    m_thread = std::thread([this, entries = std::move(entries), listSize, folder = backupFolder.toStdString(),
                            packer = std::move(packer), leave = std::move(leave)]() mutable {
        BackupEvents events;
        events.entryStarted = [this](const BackupEntry& entry) {
            post([this, index = entry.index, folder = QString::fromStdString(entry.folder)] {
                emit entryStarted(index, folder);
            });
        };
        events.measured = [this](double megas) { post([this, megas] { emit measured(megas); }); };
        events.files = [this](FileBatch&& batch) {
            auto shared = std::make_shared<FileBatch>(std::move(batch));
            post([this, shared] { emit filesListed(shared); });
        };
        events.packing = [this](const ZipProgress& progress) {
            post([this, done = progress.bytesDone, total = progress.bytesTotal,
                  file = QString::fromStdString(progress.currentFile)] { emit packing(done, total, file); });
        };
        events.entryFinished = [this](const EntryReport& report) {
            post([this, report] { emit entryFinished(report); });
        };
        RunReport report = runBackup(entries, listSize, folder, events, m_cancel, std::move(packer), leave);
        post([this, report = std::move(report)]() mutable {
            if (m_thread.joinable())
                m_thread.join();
            m_report = std::move(report);
            m_running = false;
            emit finished();
        });
    });
}
