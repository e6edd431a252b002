// The run lock of a backup folder and the recognition and removal of the
// temporary files that a killed write leaves behind.

#include "platform/replacefile.h"
#include "platform/runlock.h"

#include "support/asuser.h"
#include "support/files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using salvenda::platform::ReplaceFile;
using salvenda::platform::RunLock;

class tst_RunLock : public QObject {
    Q_OBJECT
private slots:
    void secondRunIsRefusedUntilTheFirstReleases();
    void deadHolderReleasesTheLock();
    void readOnlyFolderRunsUnlocked();
    void leftoverNames_data();
    void leftoverNames();
    void removeLeftoversInKeepsLockedAndForeignFiles();
    void leftoverThatCannotBeRemovedIsTold();
};

void tst_RunLock::secondRunIsRefusedUntilTheFirstReleases()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const std::string folder = dir.path().toStdString();
    RunLock first;
    QCOMPARE(first.acquire(folder), RunLock::State::Held);
    QVERIFY(first.held());
    QCOMPARE(QFileInfo(QString::fromStdString(first.path())).fileName(), QString(RunLock::fileName()));

    RunLock second;
    QCOMPARE(second.acquire(folder), RunLock::State::Busy);
    QVERIFY(!second.held());
    QVERIFY2(second.holder().find(std::to_string(::getpid())) != std::string::npos, second.holder().c_str());

    first.release();
    QCOMPARE(second.acquire(folder), RunLock::State::Held);
    // A trailing separator names the same folder and so the same lock.
    RunLock third;
    QCOMPARE(third.acquire(folder + "/"), RunLock::State::Busy);
}

void tst_RunLock::deadHolderReleasesTheLock()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = dir.path().toStdString();
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        RunLock lock;
        const char answer = lock.acquire(folder) == RunLock::State::Held ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    QCOMPARE(::read(ready[0], &answer, 1), ssize_t(1));
    ::close(ready[0]);
    QCOMPARE(answer, 'y');
    RunLock mine;
    QCOMPARE(mine.acquire(folder), RunLock::State::Busy);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    QCOMPARE(mine.acquire(folder), RunLock::State::Held);
}

void tst_RunLock::readOnlyFolderRunsUnlocked()
{
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part as another user");
    const std::string folder = testsupport::worldTempDir("salvenda-runlock");
    const auto result = testsupport::runAsNobody([&]() -> std::string {
        RunLock lock;
        const RunLock::State state = lock.acquire(folder);
        return state == RunLock::State::Unavailable && lock.error() != 0 ? "unavailable" : "other";
    });
    QDir(QString::fromStdString(folder)).removeRecursively();
    QVERIFY2(result.ran, result.failure.c_str());
    QCOMPARE(result.report, std::string("unavailable"));
}

void tst_RunLock::leftoverNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("leftover");
    QTest::newRow("archive's temporary") << ".docs.zip.partial-a1B2c3" << true;
    QTest::newRow("settings file's temporary") << ".salvenda.txt.partial-ZZZZZZ" << true;
    QTest::newRow("the archive itself") << "docs.zip" << false;
    QTest::newRow("five characters") << ".docs.zip.partial-a1B2c" << false;
    QTest::newRow("seven characters") << ".docs.zip.partial-a1B2c3d" << false;
    QTest::newRow("no leading dot") << "docs.zip.partial-a1B2c3" << false;
    QTest::newRow("no name") << "..partial-a1B2c3" << false;
    QTest::newRow("not mkstemp's alphabet") << ".docs.zip.partial-a1B2c-" << false;
    QTest::newRow("the lock file") << RunLock::fileName() << false;
}

void tst_RunLock::leftoverNames()
{
    QFETCH(QString, name);
    QFETCH(bool, leftover);
    QCOMPARE(ReplaceFile::isLeftoverName(name.toStdString()), leftover);
}

void tst_RunLock::removeLeftoversInKeepsLockedAndForeignFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    testsupport::writeFile(folder + "/.a.zip.partial-abc123", "dead");
    testsupport::writeFile(folder + "/.b.zip.partial-xyz789", "dead");
    testsupport::writeFile(folder + "/sub/.c.zip.partial-abc123", "below: not this folder");
    testsupport::writeFile(folder + "/a.zip", "archive");
    testsupport::writeFile(folder + "/notes.partial-abc123", "someone else's");
    // Named like one, but a pipe: not ours, and not waited on.
    QCOMPARE(::mkfifo((folder + "/.pipe.partial-abc123").toLocal8Bit().constData(), 0644), 0);
    // A live writer's file stays.
    ReplaceFile live;
    QCOMPARE(live.create((folder + "/live.zip").toStdString()), 0);

    QCOMPARE(ReplaceFile::removeLeftoversIn(folder.toStdString()), 2);
    QVERIFY(!QFile::exists(folder + "/.a.zip.partial-abc123"));
    QVERIFY(!QFile::exists(folder + "/.b.zip.partial-xyz789"));
    QVERIFY(QFile::exists(folder + "/sub/.c.zip.partial-abc123"));
    QVERIFY(QFile::exists(folder + "/a.zip"));
    QVERIFY(QFile::exists(folder + "/notes.partial-abc123"));
    QVERIFY(QFileInfo(folder + "/.pipe.partial-abc123").exists());
    QVERIFY(QFile::exists(QString::fromStdString(live.temporaryPath())));
}

void tst_RunLock::leftoverThatCannotBeRemovedIsTold()
{
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part as another user");
    // Root's folder: nobody may read the leftover but not remove it.
    const std::string folder = testsupport::worldTempDir("salvenda-leftover");
    testsupport::writeFile(QString::fromStdString(folder + "/.a.zip.partial-abc123"), "dead");
    const auto result = testsupport::runAsNobody([&] {
        std::string told;
        const int removed = ReplaceFile::removeLeftoversIn(
            folder, [&](const std::string& name, int error) { told += name + "=" + std::to_string(error) + ";"; });
        return std::to_string(removed) + ":" + told;
    });
    const bool stays = QFile::exists(QString::fromStdString(folder + "/.a.zip.partial-abc123"));
    QDir(QString::fromStdString(folder)).removeRecursively();
    QVERIFY2(result.ran, result.failure.c_str());
    QCOMPARE(result.report, "0:.a.zip.partial-abc123=" + std::to_string(EACCES) + ";");
    QVERIFY(stays);
}

QTEST_GUILESS_MAIN(tst_RunLock)
#include "tst_runlock.moc"
