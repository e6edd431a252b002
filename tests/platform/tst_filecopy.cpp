// The file copy's promises where a copy meets something it must not wait on:
// a source that is no regular file, a flush given up, and the size of the
// pieces between two looks at a cancel.

#include "platform/copypieces.h"
#include "platform/filecopy.h"

#include "support/files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

using namespace salvenda::platform;
using namespace std::chrono_literals;

class tst_FileCopy : public QObject {
    Q_OBJECT
private slots:
    void sourceThatIsNoFileIsRefusedAtOnce_data();
    void sourceThatIsNoFileIsRefusedAtOnce();
    void flushGivenUpKeepsTheDestination();
    void pieceSizeFollowsTheSpeed_data();
    void pieceSizeFollowsTheSpeed();
};

void tst_FileCopy::sourceThatIsNoFileIsRefusedAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::newRow("named pipe without a writer") << "pipe" << EINVAL;
    QTest::newRow("socket") << "socket" << EINVAL;
    QTest::newRow("device") << "device" << EINVAL;
    QTest::newRow("folder") << "folder" << EINVAL;
    QTest::newRow("link to a file") << "link" << ELOOP;
}

void tst_FileCopy::sourceThatIsNoFileIsRefusedAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const std::string folder = dir.path().toStdString();
    std::string source = folder + "/origen";
    testsupport::writeFile(dir.filePath("archivo"), "contenido");
    if (kind == "pipe") {
        QCOMPARE(::mkfifo(source.c_str(), 0644), 0);
    } else if (kind == "socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, source.c_str(), sizeof address.sun_path - 1);
        const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
        QCOMPARE(bound, 0);
    } else if (kind == "device") {
        source = "/dev/null";
    } else if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("origen"));
    } else {
        QCOMPARE(::symlink("archivo", source.c_str()), 0);
    }
    const std::string temporary = folder + "/.copia.tmp";

    std::future<CopyStatus> copy = std::async(std::launch::async, [&] {
        PendingCopy pending;
        return writeCopy(source, temporary, {}, pending);
    });
    if (copy.wait_for(30s) != std::future_status::ready) {
        const int writer = ::open(source.c_str(), O_WRONLY | O_NONBLOCK);  // frees the waiting copy
        if (writer >= 0)
            ::close(writer);
        copy.wait();
        QFAIL("the copy waited on its source");
    }
    const CopyStatus status = copy.get();
    QCOMPARE(status.step, CopyStep::OpenSource);
    QCOMPARE(status.error, error);
    QVERIFY(!QFileInfo::exists(QString::fromStdString(temporary)));
}

void tst_FileCopy::flushGivenUpKeepsTheDestination()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString source = dir.filePath("nuevo.zip");
    const QString destination = dir.filePath("destino.zip");
    const QString temporary = dir.filePath(".copia.tmp");
    testsupport::writeFile(source, QByteArray(3 << 20, 'N'));
    testsupport::writeFile(destination, "anterior");

    // Given up before its first piece, and after some pieces.
    for (int piecesAllowed : {0, 1}) {
        PendingCopy pending;
        QVERIFY(writeCopy(source.toStdString(), temporary.toStdString(), {}, pending).ok());
        QVERIFY(QFileInfo::exists(temporary));
        int asked = 0;
        const CopyStatus status = pending.commit(destination.toStdString(), [&] { return asked++ < piecesAllowed; });
        QVERIFY(status.stopped);
        QVERIFY(!status.ok());
        QCOMPARE(asked, piecesAllowed + 1);
        QVERIFY(!pending.valid());
        QVERIFY(!QFileInfo::exists(temporary));
        QCOMPARE(testsupport::readFile(destination), QByteArray("anterior"));
    }

    // Not given up, the same flush completes the replacement.
    PendingCopy pending;
    QVERIFY(writeCopy(source.toStdString(), temporary.toStdString(), {}, pending).ok());
    QVERIFY(pending.commit(destination.toStdString(), [] { return true; }).ok());
    QCOMPARE(testsupport::readFile(destination), QByteArray(3 << 20, 'N'));
    QVERIFY(!QFileInfo::exists(temporary));
}

void tst_FileCopy::pieceSizeFollowsTheSpeed_data()
{
    // Pieces as they come back: each takes the proposed size (`full`) or
    // less (the end of a file), in the given milliseconds. `expected` is the
    // size proposed after the last one, in KiB.
    QTest::addColumn<QList<int>>("milliseconds");
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("expected");
    QTest::newRow("first piece") << QList<int> {} << true << 1024;
    QTest::newRow("a fast disk reaches the largest") << QList<int>(8, 5) << true << 16384;
    QTest::newRow("short pieces do not grow it") << QList<int>(8, 5) << false << 1024;
    QTest::newRow("within the aim it stays") << QList<int> {5, 200} << true << 2048;
    // 16 MiB in 2 s is 8 MiB/s: a quarter of a second is 2 MiB.
    QTest::newRow("a slow stick after a fast start") << QList<int> {5, 5, 5, 5, 2000} << true << 2048;
    QTest::newRow("a very slow one stays above the smallest") << QList<int> {60000} << true << 256;
    QTest::newRow("fast again, it grows back") << QList<int> {5, 5, 5, 5, 2000, 5, 5} << true << 8192;
}

void tst_FileCopy::pieceSizeFollowsTheSpeed()
{
    QFETCH(QList<int>, milliseconds);
    QFETCH(bool, full);
    QFETCH(int, expected);
    CopyPieces pieces;
    for (const int ms : milliseconds) {
        const std::uint64_t bytes = full ? pieces.next() : pieces.next() / 3;
        pieces.took(bytes, std::chrono::milliseconds(ms));
        QVERIFY(pieces.next() >= CopyPieces::kSmallest && pieces.next() <= CopyPieces::kLargest);
    }
    QCOMPARE(pieces.next(), std::uint64_t(expected) << 10);
}

QTEST_GUILESS_MAIN(tst_FileCopy)
#include "tst_filecopy.moc"
