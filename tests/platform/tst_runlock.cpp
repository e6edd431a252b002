// What platform/runlock.h promises: one holder at a time, a second run told
// who holds it, the lock gone with its holder however it ends, a folder
// where no lock can be made run unlocked with the reason as a condition, a
// link or anything else in the lock file's place never followed nor waited
// on, and the lock file recognised and left in place.

#include "platform/runlock.h"

#include "support/asuser.h"
#include "support/conditions.h"
#include "support/files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using salvenda::platform::RunLock;
using salvenda::platform::SystemError;
using Condition = SystemError::Condition;

class tst_RunLock : public QObject {
    Q_OBJECT
private slots:
    void secondRunIsRefusedUntilTheFirstReleases();
    void deadHolderReleasesTheLock();
    void readOnlyFolderRunsUnlocked();
    void noLockWhereNoneCanBeMade_data();
    void noLockWhereNoneCanBeMade();
    void lockFileIsKnownAndStays();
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
        return std::string(state == RunLock::State::Unavailable ? "unavailable|" : "other|")
               + conditionName(lock.error().condition()) + "|" + lock.error().path();
    });
    QDir(QString::fromStdString(folder)).removeRecursively();
    QVERIFY2(result.ran, result.failure.c_str());
    QCOMPARE(result.report, "unavailable|" + std::string(conditionName(Condition::AccessDenied)) + "|" + folder + "/"
                                + RunLock::fileName());
}

void tst_RunLock::noLockWhereNoneCanBeMade_data()
{
    // `inPlace` lies where the lock file goes, in the folder `folder`.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("inPlace");
    QTest::addColumn<Condition>("condition");
    QTest::newRow("no folder") << "no-existe"
                               << "" << Condition::NotFound;
    QTest::newRow("a file for a folder") << "archivo"
                                         << "" << Condition::NotAFolder;
    QTest::newRow("a link to a file") << "."
                                      << "link" << Condition::IsLink;
    QTest::newRow("a dangling link") << "."
                                     << "dangling" << Condition::IsLink;
    QTest::newRow("a folder") << "."
                              << "folder" << Condition::IsAFolder;
    QTest::newRow("a named pipe") << "."
                                  << "pipe" << Condition::NotAFile;
}

void tst_RunLock::noLockWhereNoneCanBeMade()
{
    QFETCH(QString, folder);
    QFETCH(QString, inPlace);
    QFETCH(Condition, condition);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    testsupport::writeFile(dir.filePath("archivo"), "ajeno");
    const std::string lockPath = dir.filePath(RunLock::fileName()).toStdString();
    if (inPlace == "link")
        QCOMPARE(::symlink("archivo", lockPath.c_str()), 0);
    else if (inPlace == "dangling")
        QCOMPARE(::symlink("creado", lockPath.c_str()), 0);
    else if (inPlace == "folder")
        QVERIFY(QDir(dir.path()).mkdir(RunLock::fileName()));
    else if (inPlace == "pipe")
        QCOMPARE(::mkfifo(lockPath.c_str(), 0644), 0);

    RunLock lock;
    QCOMPARE(lock.acquire(dir.filePath(folder).toStdString()), RunLock::State::Unavailable);
    QVERIFY(!lock.held());
    QCOMPARE(lock.error().condition(), condition);
    // Nothing was followed, written or made.
    QCOMPARE(testsupport::readFile(dir.filePath("archivo")), QByteArray("ajeno"));
    QVERIFY(!QFileInfo::exists(dir.filePath("creado")));
    QVERIFY(!QFileInfo::exists(dir.filePath("no-existe")));
}

void tst_RunLock::lockFileIsKnownAndStays()
{
    QVERIFY(salvenda::platform::isRunLockName(RunLock::fileName()));
    QVERIFY(!salvenda::platform::isRunLockName(std::string(RunLock::fileName()) + ".zip"));
    QVERIFY(!salvenda::platform::isRunLockName("datos.zip"));
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    {
        RunLock lock;
        QCOMPARE(lock.acquire(dir.path().toStdString()), RunLock::State::Held);
        QVERIFY(!lock.error());
        QCOMPARE(lock.path(), dir.filePath(RunLock::fileName()).toStdString());
    }
    // Removing it would let a third run lock a new file while a second one
    // still waits on the old one.
    QVERIFY(QFileInfo(dir.filePath(RunLock::fileName())).isFile());
}

QTEST_GUILESS_MAIN(tst_RunLock)
#include "tst_runlock.moc"
