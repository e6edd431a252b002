// What platform/filecopy.h promises: the destination is the old file or the
// whole copy with the source's permission bits and time, the copy goes
// through the replacement's temporary file, a stop leaves nothing behind, a
// failure names its step and the system's condition, a source that is no
// regular file is refused without being waited on, a link is copied as a
// link, and the pieces between two looks at a cancel follow the speed. Where
// POSIX refuses by a file's mode, Windows refuses a file another program
// holds without sharing it.

#include "platform/copypieces.h"
#include "platform/fileaccess.h"
#include "platform/filecopy.h"

#include "support/asuser.h"
#include "support/conditions.h"
#include "support/files.h"
#include "support/nodes.h"

#include <QTemporaryDir>
#include <QtTest>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>

using namespace salvenda::platform;
using namespace std::chrono_literals;
using Condition = SystemError::Condition;
namespace fs = std::filesystem;

namespace {

QStringList namesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The modification time of `path` itself (a link's own), to the nanosecond.
std::pair<std::int64_t, std::int64_t> ownTime(const QString& path)
{
    SystemError error;
    const NodeInfo info = examineNode(path.toStdString(), error);
    return {info.mtimeSeconds, info.mtimeNanos};
}

void setTime(const QString& path, std::int64_t seconds, long nanoseconds)
{
    QVERIFY(testsupport::setModificationTime(path.toStdString(), seconds, nanoseconds));
}

// A file that can hold a link here, or why not.
const char* const kNoLinks = "this system makes no symbolic links here (Wine makes none; Windows only in developer "
                             "mode)";

}  // namespace

class tst_FileCopy : public QObject {
    Q_OBJECT
private slots:
    void copyReplacesTheDestinationWhole_data();
    void copyReplacesTheDestinationWhole();
    void destinationStaysUntilCommit();
    void stoppedCopyLeavesNothing();
    void failureNamesItsStep_data();
    void failureNamesItsStep();
    void sourceThatIsNoFileIsRefusedAtOnce_data();
    void sourceThatIsNoFileIsRefusedAtOnce();
    void flushGivenUpKeepsTheDestination();
    void pieceSizeFollowsTheSpeed_data();
    void pieceSizeFollowsTheSpeed();
    void linkIsCopiedAsALink_data();
    void linkIsCopiedAsALink();
    void modificationTimeOfTheNodeItself();
};

void tst_FileCopy::copyReplacesTheDestinationWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("older");  // an older file lies at the destination
    QTest::newRow("new file") << 1000 << false;
    QTest::newRow("over an older file") << 1000 << true;
    QTest::newRow("empty file over an older one") << 0 << true;
    QTest::newRow("several pieces") << (5 << 20) + 17 << true;
}

void tst_FileCopy::copyReplacesTheDestinationWhole()
{
    QFETCH(int, size);
    QFETCH(bool, older);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString source = dir.filePath("origen/datos.zip");
    const QString destination = dir.filePath("espejo/datos.zip");
    QByteArray content(size, '\0');
    for (int i = 0; i < size; ++i)
        content[i] = char(i * 7 + i / 4096);
    testsupport::writeFile(source, content);
    QVERIFY(QDir().mkpath(dir.filePath("espejo")));
    if (older)
        testsupport::writeFile(destination, "versión anterior, más larga que alguna copia");
    const auto bits = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(source, bits));
    setTime(source, 1500000000, 123456789);

    std::uint64_t reported = 0;
    const CopyStatus status = replaceWithCopy(source.toStdString(), destination.toStdString(), [&](std::uint64_t n) {
        reported += n;
        return true;
    });
    QVERIFY2(status.ok(), status.error.message().c_str());
    QVERIFY(!status.error);
    QCOMPARE(reported, std::uint64_t(size));
    QCOMPARE(testsupport::readFile(destination), content);
    QCOMPARE(ownTime(destination), ownTime(source));
#ifndef Q_OS_WIN
    QCOMPARE(QFile::permissions(destination), QFile::permissions(source));
#endif
    QCOMPARE(namesIn(dir.filePath("espejo")), QStringList {"datos.zip"});
}

void tst_FileCopy::destinationStaysUntilCommit()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString source = dir.filePath("nuevo.zip");
    const QString destination = dir.filePath("destino.zip");
    testsupport::writeFile(source, "nuevo");
    testsupport::writeFile(destination, "anterior");
    PendingCopy pending;
    QVERIFY(writeCopy(source.toStdString(), destination.toStdString(), {}, pending).ok());
    QVERIFY(pending.valid());
    const QFileInfo temporary(QString::fromStdString(pending.temporaryPath()));
    QCOMPARE(temporary.absolutePath(), QFileInfo(destination).absolutePath());
    QVERIFY2(temporary.fileName().startsWith(".destino.zip.partial-"), qPrintable(temporary.fileName()));
    QVERIFY(ReplaceFile::isLeftoverName(temporary.fileName().toStdString()));
    QCOMPARE(testsupport::readFile(destination), QByteArray("anterior"));
    QCOMPARE(testsupport::readFile(temporary.filePath()), QByteArray("nuevo"));

    QVERIFY(pending.commit().ok());
    QVERIFY(!pending.valid());
    QCOMPARE(testsupport::readFile(destination), QByteArray("nuevo"));
    QCOMPARE(namesIn(dir.path()), (QStringList {"destino.zip", "nuevo.zip"}));
}

void tst_FileCopy::stoppedCopyLeavesNothing()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString source = dir.filePath("nuevo.zip");
    const QString destination = dir.filePath("destino.zip");
    testsupport::writeFile(source, QByteArray(3 << 20, 'N'));
    testsupport::writeFile(destination, "anterior");
    PendingCopy pending;
    int pieces = 0;
    const CopyStatus status = writeCopy(
        source.toStdString(), destination.toStdString(),
        [&](std::uint64_t) {
            ++pieces;
            return false;
        },
        pending);
    QVERIFY(status.stopped);
    QVERIFY(!status.ok());
    QVERIFY(!status.error);
    QCOMPARE(pieces, 1);
    QVERIFY(!pending.valid());
    QCOMPARE(testsupport::readFile(destination), QByteArray("anterior"));
    QCOMPARE(namesIn(dir.path()), (QStringList {"destino.zip", "nuevo.zip"}));
}

void tst_FileCopy::failureNamesItsStep_data()
{
    // Paths under the test folder; "archivo" is a file there, "cerrada" a
    // folder only its owner may enter or write. `by` is who copies or what
    // stands in the way: "nobody" copies as an unprivileged user, "held:x"
    // has another program hold x without sharing it (Windows).
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("by");
    QTest::addColumn<CopyStep>("step");
    QTest::addColumn<Condition>("condition");
    QTest::addColumn<QString>("errorPath");
    QTest::newRow("missing source") << "no-existe"
                                    << "destino"
                                    << "" << CopyStep::OpenSource << Condition::NotFound << "no-existe";
    QTest::newRow("source below a file") << "archivo/x"
                                         << "destino"
                                         << "" << CopyStep::OpenSource << Condition::NotAFolder << "archivo/x";
    QTest::newRow("missing destination folder") << "archivo"
                                                << "no-existe/destino"
                                                << "" << CopyStep::CreateTemp << Condition::NotFound << "no-existe";
    QTest::newRow("unreadable source") << "cerrada/archivo"
                                       << "destino"
                                       << "nobody" << CopyStep::OpenSource << Condition::AccessDenied
                                       << "cerrada/archivo";
    QTest::newRow("unwritable destination folder")
        << "archivo"
        << "cerrada/destino"
        << "nobody" << CopyStep::CreateTemp << Condition::AccessDenied << "cerrada";
#ifdef _WIN32
    QTest::newRow("source held by another program")
        << "archivo"
        << "destino"
        << "held:archivo" << CopyStep::OpenSource << Condition::Busy << "archivo";
    QTest::newRow("destination held by another program")
        << "archivo"
        << "destino"
        << "held:destino" << CopyStep::Replace << Condition::Busy << "destino";
#endif
}

void tst_FileCopy::failureNamesItsStep()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(QString, by);
    QFETCH(CopyStep, step);
    QFETCH(Condition, condition);
    QFETCH(QString, errorPath);
    const bool asNobody = by == "nobody";
#ifdef _WIN32
    if (asNobody)
        QSKIP("a file's mode refuses nobody on Windows; the rows held by another program are its form there");
#endif
    if (asNobody && !testsupport::canDropPrivileges())
        QSKIP("needs root to run a part as another user");
    const QString folder = QString::fromStdString(testsupport::worldTempDir("salvenda-filecopy"));
    auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    testsupport::writeFile(folder + "/archivo", "contenido");
    testsupport::writeFile(folder + "/cerrada/archivo", "contenido");
    QVERIFY(QFile::setPermissions(folder + "/cerrada",
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    testsupport::writeFile(folder + "/destino", "anterior");
    QVERIFY(QFile::setPermissions(folder + "/destino", QFileDevice::Permissions(0x6666)));

    const auto copy = [&]() -> std::string {
        const CopyStatus status =
            replaceWithCopy((folder + "/" + source).toStdString(), (folder + "/" + destination).toStdString());
        return std::to_string(int(status.step)) + "|" + conditionName(status.error.condition()) + "|"
               + status.error.path();
    };
    const std::string expected =
        std::to_string(int(step)) + "|" + conditionName(condition) + "|" + (folder + "/" + errorPath).toStdString();
#ifdef _WIN32
    std::optional<testsupport::HeldFile> held;
    if (by.startsWith("held:")) {
        held.emplace((folder + "/" + by.mid(5)).toStdString());
        QVERIFY(held->held());
    }
#endif
    if (asNobody) {
        const auto result = testsupport::runAsNobody(copy);
        QVERIFY2(result.ran, result.failure.c_str());
        QCOMPARE(result.report, expected);
    } else {
        QCOMPARE(copy(), expected);
    }
#ifdef _WIN32
    held.reset();
#endif
    QCOMPARE(testsupport::readFile(folder + "/destino"), QByteArray("anterior"));
    QCOMPARE(namesIn(folder), (QStringList {"archivo", "cerrada", "destino"}));
}

void tst_FileCopy::sourceThatIsNoFileIsRefusedAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Condition>("condition");
    QTest::newRow("named pipe without a writer") << "pipe" << Condition::NotAFile;
    QTest::newRow("socket") << "socket" << Condition::NotAFile;
    QTest::newRow("device") << "device" << Condition::NotAFile;
    QTest::newRow("folder") << "folder" << Condition::IsAFolder;
    QTest::newRow("link to a file") << "link" << Condition::IsLink;
}

void tst_FileCopy::sourceThatIsNoFileIsRefusedAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(Condition, condition);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const std::string folder = dir.path().toStdString();
    std::string source = folder + "/origen";
    testsupport::writeFile(dir.filePath("archivo"), "contenido");
    if (kind == "pipe") {
#ifdef _WIN32
        QSKIP("Windows keeps named pipes in a namespace of their own, never in a folder");
#else
        QCOMPARE(::mkfifo(source.c_str(), 0644), 0);
#endif
    } else if (kind == "socket") {
#ifdef _WIN32
        QSKIP("a socket's name in a folder is a reparse point on Windows, which the link row covers");
#else
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, source.c_str(), sizeof address.sun_path - 1);
        const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
        QCOMPARE(bound, 0);
#endif
    } else if (kind == "device") {
#ifdef _WIN32
        source = "NUL";
#else
        source = "/dev/null";
#endif
    } else if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("origen"));
    } else if (!testsupport::makeLink("archivo", source)) {
        QSKIP(kNoLinks);
    }
    const std::string destination = folder + "/copia";

    std::future<CopyStatus> copy = std::async(std::launch::async, [&] {
        PendingCopy pending;
        return writeCopy(source, destination, {}, pending);
    });
    if (copy.wait_for(30s) != std::future_status::ready) {
#ifndef _WIN32
        const int writer = ::open(source.c_str(), O_WRONLY | O_NONBLOCK);  // frees the waiting copy
        if (writer >= 0)
            ::close(writer);
#endif
        copy.wait();
        QFAIL("the copy waited on its source");
    }
    const CopyStatus status = copy.get();
    QCOMPARE(status.step, CopyStep::OpenSource);
    QCOMPARE(status.error.condition(), condition);
    QCOMPARE(status.error.path(), source);
    QVERIFY(!QFileInfo::exists(QString::fromStdString(destination)));
    for (const QString& name : namesIn(dir.path()))
        QVERIFY2(!ReplaceFile::isLeftoverName(name.toStdString()), qPrintable(name));
}

void tst_FileCopy::flushGivenUpKeepsTheDestination()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString source = dir.filePath("nuevo.zip");
    const QString destination = dir.filePath("destino.zip");
    testsupport::writeFile(source, QByteArray(3 << 20, 'N'));
    testsupport::writeFile(destination, "anterior");

    // Given up before its first piece, and after some pieces. Windows
    // flushes a file in one call: its one look at a cancel comes before it.
#ifdef _WIN32
    for (int piecesAllowed : {0}) {
#else
    for (int piecesAllowed : {0, 1}) {
#endif
        PendingCopy pending;
        QVERIFY(writeCopy(source.toStdString(), destination.toStdString(), {}, pending).ok());
        const QString temporary = QString::fromStdString(pending.temporaryPath());
        QVERIFY(QFileInfo::exists(temporary));
        int asked = 0;
        const CopyStatus status = pending.commit([&] { return asked++ < piecesAllowed; });
        QVERIFY(status.stopped);
        QVERIFY(!status.ok());
        QCOMPARE(asked, piecesAllowed + 1);
        QVERIFY(!pending.valid());
        QVERIFY(!QFileInfo::exists(temporary));
        QCOMPARE(testsupport::readFile(destination), QByteArray("anterior"));
    }

    // Not given up, the same flush completes the replacement.
    PendingCopy pending;
    QVERIFY(writeCopy(source.toStdString(), destination.toStdString(), {}, pending).ok());
    QVERIFY(pending.commit([] { return true; }).ok());
    QCOMPARE(testsupport::readFile(destination), QByteArray(3 << 20, 'N'));
    QCOMPARE(namesIn(dir.path()), (QStringList {"destino.zip", "nuevo.zip"}));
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

void tst_FileCopy::linkIsCopiedAsALink_data()
{
    QTest::addColumn<QString>("before");  // what lies at the destination
    QTest::newRow("nothing") << "";
    QTest::newRow("a file") << "file";
    QTest::newRow("another link") << "link";
}

void tst_FileCopy::linkIsCopiedAsALink()
{
    QFETCH(QString, before);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString source = dir.filePath("origen/enlace");
    const QString destination = dir.filePath("espejo/enlace");
    QVERIFY(QDir().mkpath(dir.filePath("origen")));
    QVERIFY(QDir().mkpath(dir.filePath("espejo")));
    // A target that does not exist: the link itself is copied, never followed.
#ifdef _WIN32
    const std::string target = "..\\no-existe\\" + std::string(300, 'x');
#else
    const std::string target = "../no-existe/" + std::string(300, 'x');
#endif
    if (!testsupport::makeLink(target, source.toStdString()))
        QSKIP(kNoLinks);
    setTime(source, 1400000000, 5);
    if (before == "file")
        testsupport::writeFile(destination, "un archivo");
    else if (before == "link")
        QVERIFY(testsupport::makeLink("otro", destination.toStdString()));

    const CopyStatus status = replaceWithLinkCopy(source.toStdString(), destination.toStdString());
    QVERIFY2(status.ok(), status.error.message().c_str());
    std::string copied;
    QVERIFY(!readLinkTarget(destination.toStdString(), copied));
    QCOMPARE(copied, target);
    QCOMPARE(ownTime(destination), ownTime(source));
    QCOMPARE(namesIn(dir.filePath("espejo")), QStringList {"enlace"});

    // A source that is no link, and a destination without its folder.
    const CopyStatus notALink =
        replaceWithLinkCopy(dir.filePath("origen").toStdString(), dir.filePath("espejo/otro").toStdString());
    QCOMPARE(notALink.step, CopyStep::ReadLink);
    QVERIFY(notALink.error);
    const CopyStatus noFolder =
        replaceWithLinkCopy(source.toStdString(), dir.filePath("no-existe/enlace").toStdString());
    QCOMPARE(noFolder.step, CopyStep::CreateLink);
    QCOMPARE(noFolder.error.condition(), Condition::NotFound);
    QCOMPARE(namesIn(dir.filePath("espejo")), QStringList {"enlace"});
}

void tst_FileCopy::modificationTimeOfTheNodeItself()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString model = dir.filePath("modelo");
    const QString file = dir.filePath("archivo");
    const QString link = dir.filePath("enlace");
    testsupport::writeFile(model, "m");
    testsupport::writeFile(file, "a");
    setTime(model, 1300000000, 77);
    setTime(file, 1200000000, 0);

    const std::string missing = dir.filePath("no-existe").toStdString();
    const SystemError noModel = copyModificationTime(missing, file.toStdString());
    QCOMPARE(noModel.condition(), Condition::NotFound);
    QCOMPARE(noModel.path(), missing);
    const SystemError noNode = copyModificationTime(model.toStdString(), missing);
    QCOMPARE(noNode.condition(), Condition::NotFound);
    QCOMPARE(noNode.path(), missing);

    if (!testsupport::makeLink("archivo", link.toStdString()))
        QSKIP(kNoLinks);
    QVERIFY(!copyModificationTime(model.toStdString(), link.toStdString()));
    QCOMPARE(ownTime(link), ownTime(model));
    QCOMPARE(ownTime(file), (std::pair<std::int64_t, std::int64_t> {1200000000, 0}));  // not followed
}

QTEST_GUILESS_MAIN(tst_FileCopy)
#include "tst_filecopy.moc"
