// The backup run over several folders: one failing folder never stops the
// others, clashing archive names never overwrite each other, and a backup
// folder that cannot take archives stops the run before anything is tried.

#include "backup/backuprun.h"

#include "support/asuser.h"

#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace salvenda::backup;

namespace {

std::vector<BackupEntry> entriesOf(const QStringList& folders)
{
    std::vector<BackupEntry> entries;
    for (int i = 0; i < folders.size(); ++i)
        entries.push_back({i, folders[i].toStdString()});
    return entries;
}

}  // namespace

class tst_BackupRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void failingFolderDoesNotStopTheOthers();
    void clashingNamesGetDistinctStableArchives();
    void backupAndMirrorsInsideTheFolderAreLeftOut();
    void emptyEntryIsAnErrorNotTheRoot();
    void unusableBackupFolder_data();
    void unusableBackupFolder();
    void unwritableBackupFolderAsUser();
    void cancelKeepsPreviousArchive();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_backup;
    std::atomic<bool> m_cancel{false};
};

void tst_BackupRun::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_backup = m_dir->filePath(QStringLiteral("respaldos"));
    QVERIFY(QDir().mkpath(m_backup));
    m_cancel = false;
}

void tst_BackupRun::failingFolderDoesNotStopTheOthers()
{
    const QString uno = m_dir->filePath(QStringLiteral("datos/uno"));
    const QString tres = m_dir->filePath(QStringLiteral("datos/tres"));
    testsupport::writeFile(uno + "/a.txt", "alfa");
    testsupport::writeFile(tres + "/sub/b.txt", "beta");
    const QString missing = m_dir->filePath(QStringLiteral("datos/dos"));

    QStringList started;
    std::uint64_t listed = 0;
    BackupEvents events;
    events.entryStarted = [&](const BackupEntry& e) { started << QString::fromStdString(e.folder); };
    events.files = [&](FileBatch&& batch) { listed += batch.size(); };
    const RunReport run = runBackup(entriesOf({uno, missing, tres}), 5, m_backup.toStdString(), events, m_cancel);

    QCOMPARE(started, (QStringList{uno, missing, tres}));
    QCOMPARE(run.entries.size(), size_t(3));
    QCOMPARE(run.packedCount(), 2);
    QCOMPARE(run.failedCount(), 1);
    QCOMPARE(run.entries[1].failure, EntryFailure::Listing);
    QCOMPARE(QString::fromStdString(run.entries[1].failureReason), QStringLiteral("The specified path was not found"));
    QCOMPARE(listed, std::uint64_t(2));

    const QString unoArchive = QString::fromStdString(run.entries[0].archive);
    const QString tresArchive = QString::fromStdString(run.entries[2].archive);
    QCOMPARE(QFileInfo(unoArchive).path(), m_backup);
    QCOMPARE(testsupport::archiveNames(unoArchive), (QStringList{"uno/", "uno/a.txt"}));
    QCOMPARE(testsupport::archiveNames(tresArchive), (QStringList{"tres/", "tres/sub/", "tres/sub/b.txt"}));
    QCOMPARE(QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-tq"), tresArchive}), 0);
}

void tst_BackupRun::clashingNamesGetDistinctStableArchives()
{
    const QString dashed = m_dir->filePath(QStringLiteral("a-b"));
    const QString nested = m_dir->filePath(QStringLiteral("a/b"));
    testsupport::writeFile(dashed + "/guion.txt", "1");
    testsupport::writeFile(nested + "/anidada.txt", "2");

    const RunReport first = runBackup(entriesOf({dashed, nested}), 2, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(first.packedCount(), 2);
    QVERIFY(!first.entries[0].renamed);
    QVERIFY(first.entries[1].renamed);
    QVERIFY(first.entries[0].archive != first.entries[1].archive);
    QCOMPARE(testsupport::archiveNames(QString::fromStdString(first.entries[0].archive)), (QStringList{"a-b/", "a-b/guion.txt"}));
    QCOMPARE(testsupport::archiveNames(QString::fromStdString(first.entries[1].archive)), (QStringList{"b/", "b/anidada.txt"}));

    // The next run puts each folder into the same archive as before.
    const RunReport second = runBackup(entriesOf({dashed, nested}), 2, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(second.entries[1].archive, first.entries[1].archive);
    QCOMPARE(QDir(m_backup).entryList(QDir::Files).size(), 2);
}

void tst_BackupRun::backupAndMirrorsInsideTheFolderAreLeftOut()
{
    // A home folder that holds its own backup folder and a mirror: their
    // archives must not be packed again into the home folder's archive.
    const QString home = m_dir->filePath(QStringLiteral("ana"));
    const QString backup = home + QStringLiteral("/respaldos");
    const QString mirror = home + QStringLiteral("/espejo");
    testsupport::writeFile(home + "/carta.txt", "hola");
    testsupport::writeFile(backup + "/otra-carpeta.zip", "archivo anterior");
    testsupport::writeFile(mirror + "/ana.zip", "copia anterior");

    const RunReport run = runBackup(entriesOf({home}), 1, backup.toStdString(), {}, m_cancel, {}, {mirror.toStdString()});
    QCOMPARE(run.packedCount(), 1);
    QCOMPARE(run.issueCount(), 0);
    QCOMPARE(run.entries[0].issues.size(), size_t(2));
    QCOMPARE(testsupport::archiveNames(QString::fromStdString(run.entries[0].archive)),
             (QStringList{"ana/", "ana/carta.txt"}));
}

void tst_BackupRun::emptyEntryIsAnErrorNotTheRoot()
{
    bool measured = false;
    BackupEvents events;
    events.measured = [&](double) { measured = true; };
    const RunReport run = runBackup(entriesOf({QString()}), 1, m_backup.toStdString(), events, m_cancel);
    QCOMPARE(run.entries.size(), size_t(1));
    QCOMPARE(run.entries[0].failure, EntryFailure::EmptyEntry);
    QVERIFY(!measured);
    QCOMPARE(QDir(m_backup).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_BackupRun::unusableBackupFolder_data()
{
    QTest::addColumn<QString>("backup");  // relative to the test folder; "" the empty text
    QTest::addColumn<int>("problem");
    QTest::newRow("not given") << "" << int(BackupFolderProblem::NotGiven);
    QTest::newRow("missing") << "no-existe" << int(BackupFolderProblem::Missing);
    QTest::newRow("a file") << "archivo" << int(BackupFolderProblem::Missing);
}

void tst_BackupRun::unusableBackupFolder()
{
    QFETCH(QString, backup);
    QFETCH(int, problem);
    testsupport::writeFile(m_dir->filePath(QStringLiteral("archivo")), "x");
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "a");
    const QString target = backup.isEmpty() ? QString() : m_dir->filePath(backup);

    bool started = false;
    BackupEvents events;
    events.entryStarted = [&](const BackupEntry&) { started = true; };
    const RunReport run = runBackup(entriesOf({folder}), 1, target.toStdString(), events, m_cancel);
    QCOMPARE(int(run.backupFolderProblem), problem);
    QVERIFY(!started);
    QVERIFY(run.entries.empty());
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("datos.zip"))));
}

void tst_BackupRun::unwritableBackupFolderAsUser()
{
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part of the test as another user");
    const std::string root = testsupport::worldTempDir("salvenda-run");
    auto cleanup = qScopeGuard([&] { QDir(QString::fromStdString(root)).removeRecursively(); });
    const QString folder = QString::fromStdString(root) + "/datos";
    testsupport::writeFile(folder + "/a.txt", "a");
    QFile::setPermissions(folder + "/a.txt", QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    const std::string backup = root + "/respaldos";
    QVERIFY(QDir().mkpath(QString::fromStdString(backup)));  // root's, 0755: nobody cannot write

    const auto result = testsupport::runAsNobody([&]() -> std::string {
        std::atomic<bool> cancel{false};
        const RunReport run = runBackup({{0, folder.toStdString()}}, 1, backup, {}, cancel);
        return std::to_string(int(run.backupFolderProblem)) + "|" + run.backupFolderReason;
    });
    QVERIFY2(result.ran, result.failure.c_str());
    QCOMPARE(QString::fromStdString(result.report),
             QStringLiteral("%1|Permission denied").arg(int(BackupFolderProblem::NotWritable)));
}

void tst_BackupRun::cancelKeepsPreviousArchive()
{
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "primera version");
    const RunReport first = runBackup(entriesOf({folder}), 1, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(first.packedCount(), 1);
    const QString archive = QString::fromStdString(first.entries[0].archive);
    const QByteArray before = testsupport::readFile(archive);

    testsupport::writeFile(folder + "/a.txt", "segunda version, que no debe llegar");
    // The user cancels while the folder is being packed.
    Packer cancelling = [&](const std::string& source, const std::string& target, const ZipCallbacks& callbacks,
                            const std::atomic<bool>& stop) {
        m_cancel = true;
        return packFolder(source, target, ZipOptions{}, callbacks, stop);
    };
    const RunReport second = runBackup(entriesOf({folder, folder}), 2, m_backup.toStdString(), {}, m_cancel, cancelling);
    QVERIFY(second.cancelled);
    QCOMPARE(second.entries.size(), size_t(1));  // the run stopped there
    QVERIFY(second.entries[0].cancelled);
    QCOMPARE(testsupport::readFile(archive), before);
    QCOMPARE(QDir(m_backup).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QFileInfo(archive).fileName()});
}

QTEST_GUILESS_MAIN(tst_BackupRun)
#include "tst_backuprun.moc"
