// The run lock of a backup folder.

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

using salvenda::platform::RunLock;

class tst_RunLock : public QObject {
    Q_OBJECT
private slots:
    void secondRunIsRefusedUntilTheFirstReleases();
    void deadHolderReleasesTheLock();
    void readOnlyFolderRunsUnlocked();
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

QTEST_GUILESS_MAIN(tst_RunLock)
#include "tst_runlock.moc"
