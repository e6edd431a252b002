// What platform/runlock.h promises: one holder at a time, a second run told
// who holds it, the lock gone with its holder however it ends, a folder
// where no lock can be made run unlocked with the reason as a condition, a
// link or anything else in the lock file's place never followed nor waited
// on, and the lock file recognised and left in place. A holder in another
// process is refused as one in this process is.

#include "platform/programfolder.h"
#include "platform/runlock.h"

#include "support/asuser.h"
#include "support/childprocess.h"
#include "support/conditions.h"
#include "support/files.h"
#include "support/nodes.h"

#include <QTemporaryDir>
#include <QtTest>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using salvenda::platform::RunLock;
using salvenda::platform::SystemError;
using Condition = SystemError::Condition;

namespace {

// A child that takes the lock of the folder it is given, says whether it
// holds it ("y" or "n") and keeps it until it ends.
int holdLock(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        return 2;
    RunLock lock;
    testsupport::tellParent(lock.acquire(arguments[0]) == RunLock::State::Held ? "y" : "n");
    testsupport::waitForParent();
    return 0;
}

}  // namespace

class tst_RunLock : public QObject {
    Q_OBJECT
private slots:
    void secondRunIsRefusedUntilTheFirstReleases();
    void deadHolderReleasesTheLock();
    void refusedLockFileRunsUnlocked();
    void noLockWhereNoneCanBeMade_data();
    void noLockWhereNoneCanBeMade();
    void lockFileIsKnownAndStays();
    void lockFileIsHidden_data();
    void lockFileIsHidden();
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
    const std::string pid = std::to_string(QCoreApplication::applicationPid());
    QVERIFY2(second.holder().find(pid) != std::string::npos, second.holder().c_str());

    first.release();
    QCOMPARE(second.acquire(folder), RunLock::State::Held);
    // A trailing separator names the same folder and so the same lock.
    RunLock third;
    QCOMPARE(third.acquire(folder + "/"), RunLock::State::Busy);
#ifdef _WIN32
    RunLock fourth;
    QCOMPARE(fourth.acquire(QDir::toNativeSeparators(dir.path()).toStdString() + "\\"), RunLock::State::Busy);
#endif
}

void tst_RunLock::deadHolderReleasesTheLock()
{
    // The holder is another process, killed as the system kills one (no
    // chance to release anything itself).
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = dir.path().toStdString();
    testsupport::Child holder;
    QCOMPARE(holder.start("holdLock", {dir.path()}), QByteArray("y"));
    RunLock mine;
    QCOMPARE(mine.acquire(folder), RunLock::State::Busy);
    QVERIFY2(mine.holder().find(std::to_string(holder.processId())) != std::string::npos, mine.holder().c_str());
    QVERIFY(holder.kill());
    QCOMPARE(mine.acquire(folder), RunLock::State::Held);
}

void tst_RunLock::refusedLockFileRunsUnlocked()
{
#ifdef _WIN32
    // A folder's attributes do not refuse new files on Windows; what refuses
    // the lock file there is another program holding it without sharing.
    // That program is no run of ours (a run shares its lock file), so the
    // run goes on unlocked, told why.
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString lockPath = dir.filePath(RunLock::fileName());
    testsupport::writeFile(lockPath, "");
    testsupport::HeldFile other(lockPath.toStdString());
    QVERIFY(other.held());
    RunLock lock;
    QCOMPARE(lock.acquire(dir.path().toStdString()), RunLock::State::Unavailable);
    QVERIFY(!lock.held());
    QCOMPARE(lock.error().condition(), Condition::Busy);
    QCOMPARE(lock.error().path(), lock.path());
    other.release();
    QCOMPARE(lock.acquire(dir.path().toStdString()), RunLock::State::Held);
#else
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
#endif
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
    if (inPlace == "link" || inPlace == "dangling") {
        if (!testsupport::makeLink(inPlace == "link" ? "archivo" : "creado", lockPath))
            QSKIP("this system makes no symbolic links here (Wine makes none; Windows only in developer mode)");
    } else if (inPlace == "folder") {
        QVERIFY(QDir(dir.path()).mkdir(RunLock::fileName()));
    } else if (inPlace == "pipe") {
#ifdef _WIN32
        QSKIP("Windows keeps named pipes in a namespace of their own, never in a folder");
#else
        QCOMPARE(::mkfifo(lockPath.c_str(), 0644), 0);
#endif
    }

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
        QCOMPARE(lock.path(), dir.path().toStdString() + salvenda::platform::pathSeparator() + RunLock::fileName());
    }
    // Removing it would let a third run lock a new file while a second one
    // still waits on the old one.
    QVERIFY(QFileInfo(dir.filePath(RunLock::fileName())).isFile());
}

void tst_RunLock::lockFileIsHidden_data()
{
    QTest::addColumn<bool>("leftVisible");  // a visible lock file is there before
    QTest::newRow("made by the lock") << false;
    QTest::newRow("left visible by an earlier run") << true;
}

void tst_RunLock::lockFileIsHidden()
{
#ifndef Q_OS_WIN
    QSKIP("Only Windows marks a file hidden; elsewhere its leading dot hides it");
#else
    QFETCH(bool, leftVisible);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString file = dir.filePath(RunLock::fileName());
    if (leftVisible) {
        testsupport::writeFile(file, "proceso 1\n");
        if (QFileInfo(file).isHidden())
            QSKIP("this system hides every name that begins with a dot (Wine does)");
    }
    RunLock lock;
    QCOMPARE(lock.acquire(dir.path().toStdString()), RunLock::State::Held);
    QVERIFY(QFileInfo(file).isHidden());
    lock.release();
    // The next run opens the hidden file as it is.
    QCOMPARE(lock.acquire(dir.path().toStdString()), RunLock::State::Held);
#endif
}

SALVENDA_TEST_MAIN_WITH_CHILDREN(tst_RunLock, {{"holdLock", holdLock}})
#include "tst_runlock.moc"
