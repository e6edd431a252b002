// What platform/fileaccess.h promises: a node is told as what it is (a link
// as a link), with its size, permission bits, time and identity; a folder
// and the right to create files in it are examined; a folder's names and a
// link's target are read whole; an input file opens only a regular file,
// refusing anything else without waiting on it, and reads it in full or at
// an offset. Refusals come as conditions.

#include "platform/fileaccess.h"

#include "support/asuser.h"
#include "support/conditions.h"
#include "support/files.h"
#include "support/nodes.h"

#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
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

const char* const kNoLinks =
    "this system makes no symbolic links here (Wine makes none; Windows only in developer mode)";

// The fixture's names that are links.
bool isLinkName(const QString& name) { return name.startsWith("enlace") || name == "roto"; }

// The test folder's fixture: a file of 10 bytes with 0640 and a known time,
// a folder, links to both and a dangling link (where the system makes
// links: the answer), and (where there are such things) a named pipe and a
// socket.
bool makeFixture(const QString& base)
{
    testsupport::writeFile(base + "/archivo", "0123456789");
    QFile::setPermissions(base + "/archivo", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    testsupport::setModificationTime((base + "/archivo").toStdString(), 1500000000, 500);
    QDir().mkpath(base + "/carpeta");
    const bool links = testsupport::makeLink("archivo", (base + "/enlace").toStdString())
                       && testsupport::makeLink("carpeta", (base + "/enlace a carpeta").toStdString(), true)
                       && testsupport::makeLink("no-existe", (base + "/roto").toStdString());
#ifndef Q_OS_WIN
    ::mkfifo((base + "/tubo").toLocal8Bit().constData(), 0644);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = (base + "/enchufe").toLocal8Bit();
    std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
#endif
    return links;
}

}  // namespace

class tst_FileAccess : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void nodeIsToldAsWhatItIs_data();
    void nodeIsToldAsWhatItIs();
    void fileIsToldWithItsFacts();
    void sameNodeHasTheSameIdentity();
    void folderIsExamined_data();
    void folderIsExamined();
    void creatingFilesIsChecked();
    void folderNamesAreAllListed();
    void folderThatCannotBeListed_data();
    void folderThatCannotBeListed();
    void linkTargetIsReadWhole();
    void inputFileRefusesWhatIsNoFile_data();
    void inputFileRefusesWhatIsNoFile();
    void inputFileReadsWholeAndAtOffsets();
    void inputFileSeesChanges();
    void unreadableFileIsAccessDenied();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_base;
    bool m_links = false;
};

void tst_FileAccess::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_base = m_dir->path();
    m_links = makeFixture(m_base);
}

void tst_FileAccess::cleanup() { m_dir.reset(); }

void tst_FileAccess::nodeIsToldAsWhatItIs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<NodeType>("type");
    QTest::addColumn<Condition>("condition");
    QTest::newRow("file") << "archivo" << NodeType::Regular << Condition::None;
    QTest::newRow("folder") << "carpeta" << NodeType::Folder << Condition::None;
    QTest::newRow("link to a file") << "enlace" << NodeType::Link << Condition::None;
    QTest::newRow("link to a folder") << "enlace a carpeta" << NodeType::Link << Condition::None;
    QTest::newRow("dangling link") << "roto" << NodeType::Link << Condition::None;
#ifndef Q_OS_WIN
    QTest::newRow("named pipe") << "tubo" << NodeType::Special << Condition::None;
    QTest::newRow("socket") << "enchufe" << NodeType::Special << Condition::None;
#endif
    QTest::newRow("nothing there") << "no-existe" << NodeType::Missing << Condition::NotFound;
    QTest::newRow("below a file") << "archivo/x" << NodeType::Missing << Condition::NotAFolder;
    QTest::newRow("below a missing folder") << "no-existe/x" << NodeType::Missing << Condition::NotFound;
}

void tst_FileAccess::nodeIsToldAsWhatItIs()
{
    QFETCH(QString, name);
    QFETCH(NodeType, type);
    QFETCH(Condition, condition);
    if (isLinkName(name) && !m_links)
        QSKIP(kNoLinks);
    const std::string path = (m_base + "/" + name).toStdString();
    SystemError error = SystemError::of(Condition::Other);  // cleared on success
    const NodeInfo info = examineNode(path, error);
    QCOMPARE(info.type, type);
    QCOMPARE(error.condition(), condition);
    if (error)
        QCOMPARE(error.path(), path);
}

void tst_FileAccess::fileIsToldWithItsFacts()
{
    SystemError error;
    const NodeInfo file = examineNode((m_base + "/archivo").toStdString(), error);
    QVERIFY(!error);
    QCOMPARE(file.size, std::uint64_t(10));
    QCOMPARE(file.mtimeSeconds, std::int64_t(1500000000));
    QCOMPARE(file.mtimeNanos, std::int64_t(500));
#ifndef Q_OS_WIN
    QCOMPARE(file.permissions, std::uint32_t(0640));
#endif
    if (!m_links)
        QSKIP(kNoLinks);
    // A link is the link: its own length is that of its target's text.
    const NodeInfo link = examineNode((m_base + "/enlace").toStdString(), error);
    QCOMPARE(link.size, std::uint64_t(std::strlen("archivo")));
}

void tst_FileAccess::sameNodeHasTheSameIdentity()
{
    fs::create_hard_link((m_base + "/archivo").toStdString(), (m_base + "/otro nombre").toStdString());
    SystemError error;
    const NodeInfo first = examineNode((m_base + "/archivo").toStdString(), error);
    const NodeInfo second = examineNode((m_base + "/otro nombre").toStdString(), error);
    const NodeInfo other = examineNode((m_base + "/carpeta").toStdString(), error);
    const NodeInfo itself = examineNode((m_base + "/carpeta/.").toStdString(), error);
    QCOMPARE(std::make_pair(first.device, first.inode), std::make_pair(second.device, second.inode));
    QVERIFY(std::make_pair(first.device, first.inode) != std::make_pair(other.device, other.inode));
    QCOMPARE(std::make_pair(itself.device, itself.inode), std::make_pair(other.device, other.inode));
}

void tst_FileAccess::folderIsExamined_data()
{
    QTest::addColumn<QString>("name");  // "<empty>" for the empty path
    QTest::addColumn<Condition>("condition");
    QTest::newRow("folder") << "carpeta" << Condition::None;
    QTest::newRow("link to a folder") << "enlace a carpeta" << Condition::None;
    QTest::newRow("file") << "archivo" << Condition::NotAFolder;
    QTest::newRow("link to a file") << "enlace" << Condition::NotAFolder;
    QTest::newRow("dangling link") << "roto" << Condition::NotFound;
    QTest::newRow("nothing there") << "no-existe" << Condition::NotFound;
    QTest::newRow("below a file") << "archivo/x" << Condition::NotAFolder;
    QTest::newRow("empty path") << "<empty>" << Condition::NotFound;
}

void tst_FileAccess::folderIsExamined()
{
    QFETCH(QString, name);
    QFETCH(Condition, condition);
    if (isLinkName(name) && !m_links)
        QSKIP(kNoLinks);
    const std::string path = name == "<empty>" ? std::string() : (m_base + "/" + name).toStdString();
    const SystemError error = examineFolder(path);
    QCOMPARE(error.condition(), condition);
    if (error)
        QCOMPARE(error.path(), path);
}

void tst_FileAccess::creatingFilesIsChecked()
{
    QVERIFY(!checkCanCreateIn(m_base.toStdString()));
    QCOMPARE(checkCanCreateIn((m_base + "/no-existe").toStdString()).condition(), Condition::NotFound);
#ifdef Q_OS_WIN
    QSKIP("nothing refuses new files in a folder here on Windows: its attributes do not, a folder held without "
          "sharing does not, and Wine enforces no access lists");
#endif
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part as another user");
    const std::string folder = testsupport::worldTempDir("salvenda-access");  // root's, 0755
    const auto result = testsupport::runAsNobody([&]() -> std::string {
        const SystemError error = checkCanCreateIn(folder);
        return std::string(conditionName(error.condition())) + "|" + error.path();
    });
    QDir(QString::fromStdString(folder)).removeRecursively();
    QVERIFY2(result.ran, result.failure.c_str());
    QCOMPARE(result.report, std::string(conditionName(Condition::AccessDenied)) + "|" + folder);
}

void tst_FileAccess::folderNamesAreAllListed()
{
    testsupport::writeFile(m_base + "/carpeta/.oculto", "");
    testsupport::writeFile(m_base + "/carpeta/año con espacio", "");
    testsupport::writeFile(m_base + "/carpeta/sub/dentro", "");  // below: not listed
    QStringList names;
    const SystemError error =
        listFolder((m_base + "/carpeta").toStdString(), [&](const std::string& name) { names << name.c_str(); });
    QVERIFY(!error);
    names.sort();
    QCOMPARE(names, (QStringList {".oculto", "año con espacio", "sub"}));
}

void tst_FileAccess::folderThatCannotBeListed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Condition>("condition");
    QTest::newRow("nothing there") << "no-existe" << Condition::NotFound;
    QTest::newRow("a file") << "archivo" << Condition::NotAFolder;
    QTest::newRow("a closed folder") << "cerrada" << Condition::AccessDenied;
#ifdef Q_OS_WIN
    // What refuses a listing on Windows: another program holding the folder
    // without sharing it.
    QTest::newRow("a folder held by another program") << "cerrada" << Condition::Busy;
#endif
}

void tst_FileAccess::folderThatCannotBeListed()
{
    QFETCH(QString, name);
    QFETCH(Condition, condition);
    const bool asNobody = condition == Condition::AccessDenied;
#ifdef Q_OS_WIN
    if (asNobody)
        QSKIP("a folder's mode refuses nobody on Windows; the row of a held folder is its form there");
#endif
    if (asNobody && !testsupport::canDropPrivileges())
        QSKIP("needs root to run a part as another user");
    const QString folder = QString::fromStdString(testsupport::worldTempDir("salvenda-list"));
    auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    makeFixture(folder);
    testsupport::writeFile(folder + "/cerrada/dentro", "");
    QFile::setPermissions(folder + "/cerrada",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const std::string path = (folder + "/" + name).toStdString();
    const auto list = [&]() -> std::string {
        int seen = 0;
        const SystemError error = listFolder(path, [&](const std::string&) { ++seen; });
        return std::to_string(seen) + "|" + conditionName(error.condition()) + "|" + error.path();
    };
    const std::string expected = "0|" + std::string(conditionName(condition)) + "|" + path;
#ifdef Q_OS_WIN
    std::optional<testsupport::HeldFile> held;
    if (condition == Condition::Busy)
        held.emplace(path);
#endif
    if (asNobody) {
        const auto result = testsupport::runAsNobody(list);
        QVERIFY2(result.ran, result.failure.c_str());
        QCOMPARE(result.report, expected);
    } else {
        QCOMPARE(list(), expected);
    }
}

void tst_FileAccess::linkTargetIsReadWhole()
{
    if (!m_links)
        QSKIP(kNoLinks);
#ifdef Q_OS_WIN
    const std::string target = "..\\" + std::string(1000, 'x') + "\\fin";
#else
    const std::string target = "../" + std::string(1000, 'x') + "/fin";
#endif
    QVERIFY(testsupport::makeLink(target, (m_base + "/largo").toStdString()));
    std::string read;
    QVERIFY(!readLinkTarget((m_base + "/largo").toStdString(), read));
    QCOMPARE(read, target);
    QVERIFY(!readLinkTarget((m_base + "/roto").toStdString(), read));
    QCOMPARE(read, std::string("no-existe"));
    QVERIFY(readLinkTarget((m_base + "/archivo").toStdString(), read));  // no link
    QCOMPARE(readLinkTarget((m_base + "/no-existe").toStdString(), read).condition(), Condition::NotFound);
}

void tst_FileAccess::inputFileRefusesWhatIsNoFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Condition>("condition");
    QTest::newRow("link to a file") << "enlace" << Condition::IsLink;
    QTest::newRow("link to a folder") << "enlace a carpeta" << Condition::IsLink;
    QTest::newRow("folder") << "carpeta" << Condition::IsAFolder;
#ifdef Q_OS_WIN
    QTest::newRow("device") << "NUL" << Condition::NotAFile;
#else
    QTest::newRow("named pipe without a writer") << "tubo" << Condition::NotAFile;
    QTest::newRow("socket") << "enchufe" << Condition::NotAFile;
    QTest::newRow("device") << "/dev/null" << Condition::NotAFile;
#endif
    QTest::newRow("nothing there") << "no-existe" << Condition::NotFound;
}

void tst_FileAccess::inputFileRefusesWhatIsNoFile()
{
    QFETCH(QString, name);
    QFETCH(Condition, condition);
    if (isLinkName(name) && !m_links)
        QSKIP(kNoLinks);
    const bool device = name.startsWith('/') || name == "NUL";
    const std::string path = device ? name.toStdString() : (m_base + "/" + name).toStdString();
    std::future<std::pair<SystemError, bool>> opened = std::async(std::launch::async, [&] {
        InputFile file;
        NodeInfo info;
        const SystemError error = file.open(path, info);
        return std::make_pair(error, file.isOpen());
    });
    if (opened.wait_for(30s) != std::future_status::ready) {
#ifndef Q_OS_WIN
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // frees the waiting open
        if (writer >= 0)
            ::close(writer);
#endif
        opened.wait();
        QFAIL("the open waited on the node");
    }
    const auto [error, open] = opened.get();
    QCOMPARE(error.condition(), condition);
    QCOMPARE(error.path(), path);
    QVERIFY(!open);
}

void tst_FileAccess::inputFileReadsWholeAndAtOffsets()
{
    InputFile file;
    NodeInfo info;
    QVERIFY(!file.open((m_base + "/archivo").toStdString(), info));
    QVERIFY(file.isOpen());
    SystemError error;
    const NodeInfo examined = examineNode((m_base + "/archivo").toStdString(), error);
    QCOMPARE(info.type, NodeType::Regular);
    QCOMPARE(info.size, examined.size);
    QCOMPARE(std::make_pair(info.device, info.inode), std::make_pair(examined.device, examined.inode));

    std::byte buffer[32] {};
    const auto text = [&](std::int64_t n) { return QByteArray(reinterpret_cast<const char*>(buffer), int(n)); };
    QCOMPARE(file.read(buffer, 4, error), std::int64_t(4));
    QCOMPARE(text(4), QByteArray("0123"));
    // At an offset, without moving the file's position.
    QCOMPARE(file.readAt(buffer, 3, 7, error), std::int64_t(3));
    QCOMPARE(text(3), QByteArray("789"));
    QCOMPARE(file.readAt(buffer, 10, 8, error), std::int64_t(2));  // short at the end
    QCOMPARE(file.read(buffer, sizeof buffer, error), std::int64_t(6));
    QCOMPARE(text(6), QByteArray("456789"));
    QCOMPARE(file.read(buffer, sizeof buffer, error), std::int64_t(0));
    QVERIFY(!error);
    file.close();
    QVERIFY(!file.isOpen());
}

void tst_FileAccess::inputFileSeesChanges()
{
    InputFile file;
    NodeInfo before;
    QVERIFY(!file.open((m_base + "/archivo").toStdString(), before));
    QFile grow(m_base + "/archivo");
    QVERIFY(grow.open(QIODevice::Append));
    grow.write("más");
    grow.close();
    NodeInfo after;
    QVERIFY(!file.examine(after));
    QCOMPARE(after.size, before.size + 4);
    // Moved, the open file goes with it.
    InputFile moved(std::move(file));
    QVERIFY(moved.isOpen());
    QVERIFY(!file.isOpen());
    QVERIFY(!moved.examine(after));
}

void tst_FileAccess::unreadableFileIsAccessDenied()
{
#ifdef Q_OS_WIN
    // A file's mode refuses nobody on Windows; what refuses a reader there
    // is another program holding the file without sharing it.
    const std::string path = (m_base + "/archivo").toStdString();
    testsupport::HeldFile held(path);
    QVERIFY(held.held());
    InputFile file;
    NodeInfo info;
    const SystemError error = file.open(path, info);
    QCOMPARE(error.condition(), Condition::Busy);
    QCOMPARE(error.path(), path);
    QVERIFY(!file.isOpen());
#else
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part as another user");
    const QString folder = QString::fromStdString(testsupport::worldTempDir("salvenda-access"));
    auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    testsupport::writeFile(folder + "/secreto", "sólo root");
    QFile::setPermissions(folder + "/secreto", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::string path = (folder + "/secreto").toStdString();
    const auto result = testsupport::runAsNobody([&]() -> std::string {
        InputFile file;
        NodeInfo info;
        const SystemError error = file.open(path, info);
        return std::string(conditionName(error.condition())) + "|" + error.path();
    });
    QVERIFY2(result.ran, result.failure.c_str());
    QCOMPARE(result.report, std::string(conditionName(Condition::AccessDenied)) + "|" + path);
#endif
}

QTEST_GUILESS_MAIN(tst_FileAccess)
#include "tst_fileaccess.moc"
