// What platform/dirlisting.h promises: every entry of one folder but "." and
// "..", each with its kind (a link as a link, whatever it points to) and,
// when asked, its length; a listing that starts afresh each time; refusals
// as conditions; and the system's limit on the length of a full path.

#include "platform/dirlisting.h"

#include "support/asuser.h"
#include "support/conditions.h"
#include "support/files.h"
#include "support/nodes.h"

#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include <climits>
#include <filesystem>
#include <map>
#include <optional>

using namespace salvenda::platform;
using Condition = SystemError::Condition;
namespace fs = std::filesystem;

namespace {

const char* const kNoLinks =
    "this system makes no symbolic links here (Wine makes none; Windows only in developer mode)";

// The longest full path the system takes, counting the terminating null.
#ifdef Q_OS_WIN
constexpr std::size_t kPathLimit = 32767;
#else
constexpr std::size_t kPathLimit = PATH_MAX;
#endif

struct Seen {
    EntryKind kind;
    std::uint64_t size;
    bool operator==(const Seen&) const = default;
};

std::map<std::string, Seen> entriesOf(const DirectoryListing& listing)
{
    std::map<std::string, Seen> entries;
    for (std::size_t i = 0; i < listing.size(); ++i)
        entries[std::string(listing.name(i))] = {listing.entry(i).kind, listing.entry(i).size};
    return entries;
}

}  // namespace

class tst_DirListing : public QObject {
    Q_OBJECT
private slots:
    void entriesComeWithTheirKinds_data();
    void entriesComeWithTheirKinds();
    void listingStartsAfresh();
    void folderThatCannotBeRead_data();
    void folderThatCannotBeRead();
    void fullPathLengthHasALimit();
};

void tst_DirListing::entriesComeWithTheirKinds_data()
{
    QTest::addColumn<bool>("withSizes");
    QTest::newRow("with sizes") << true;
    QTest::newRow("kinds only") << false;
}

void tst_DirListing::entriesComeWithTheirKinds()
{
    QFETCH(bool, withSizes);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString base = dir.path();
    testsupport::writeFile(base + "/archivo", "0123456789");
    testsupport::writeFile(base + "/.oculto", "abc");
    testsupport::writeFile(base + "/año con espacio", "");
    testsupport::writeFile(base + "/carpeta/dentro", "not listed: below");
    // Links where the system makes them.
    const bool links = testsupport::makeLink("archivo", (base + "/enlace").toStdString())
                       && testsupport::makeLink("carpeta", (base + "/enlace a carpeta").toStdString(), true)
                       && testsupport::makeLink("no-existe", (base + "/roto").toStdString());
#ifndef Q_OS_WIN
    QCOMPARE(::mkfifo((base + "/tubo").toLocal8Bit().constData(), 0644), 0);
#endif

    DirectoryListing listing;
    QVERIFY(!readDirectory(base.toStdString(), withSizes, listing));
    const auto size = [&](std::uint64_t bytes) { return withSizes ? bytes : 0; };
    std::map<std::string, Seen> expected {
        {"archivo", {EntryKind::File, size(10)}},
        {".oculto", {EntryKind::File, size(3)}},
        {"año con espacio", {EntryKind::File, 0}},
        {"carpeta", {EntryKind::Directory, 0}},
    };
    if (links) {
        // A link's own length: that of the text it holds.
        expected["enlace"] = {EntryKind::Link, size(7)};
        expected["enlace a carpeta"] = {EntryKind::Link, size(7)};
        expected["roto"] = {EntryKind::Link, size(9)};
    }
#ifndef Q_OS_WIN
    expected["tubo"] = {EntryKind::File, 0};
#endif
    const auto entries = entriesOf(listing);
    QCOMPARE(entries.size(), expected.size());
    for (const auto& [name, seen] : expected) {
        QVERIFY2(entries.count(name), name.c_str());
        QVERIFY2(entries.at(name) == seen, name.c_str());
    }

    // Each entry also says what its node is (a walk goes by that), and,
    // when the entries were examined, which node it is.
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const DirectoryListing::Entry& entry = listing.entry(i);
        const std::string name(listing.name(i));
        const NodeType type = name == "tubo"                       ? NodeType::Special
                              : entry.kind == EntryKind::Directory ? NodeType::Folder
                              : entry.kind == EntryKind::Link      ? NodeType::Link
                                                                   : NodeType::Regular;
        QVERIFY2(entry.info.type == type, name.c_str());
        QVERIFY2(!listing.error(i), name.c_str());
        if (withSizes)
            QVERIFY2(entry.info.device != 0 || entry.info.inode != 0, name.c_str());
    }
    if (!links)
        QSKIP(kNoLinks);
}

void tst_DirListing::listingStartsAfresh()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    for (int i = 0; i < 3000; ++i)
        testsupport::writeFile(dir.filePath(QStringLiteral("muchos/archivo %1").arg(i)), "");
    QVERIFY(QDir(dir.path()).mkdir("vacia"));
    DirectoryListing listing;
    QVERIFY(!readDirectory(dir.filePath("muchos").toStdString(), false, listing));
    QCOMPARE(entriesOf(listing).size(), std::size_t(3000));
    QVERIFY(!readDirectory(dir.filePath("vacia").toStdString(), true, listing));
    QVERIFY(listing.empty());
    // A failed read leaves no entries of an earlier one either.
    QVERIFY(!readDirectory(dir.filePath("muchos").toStdString(), false, listing));
    QVERIFY(readDirectory(dir.filePath("no-existe").toStdString(), false, listing));
    QVERIFY(listing.empty());
}

void tst_DirListing::folderThatCannotBeRead_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Condition>("condition");
    QTest::newRow("nothing there") << "no-existe" << Condition::NotFound;
    QTest::newRow("a file") << "archivo" << Condition::NotAFolder;
    QTest::newRow("a link to a folder") << "enlace" << Condition::None;  // opened as the folder it names
    QTest::newRow("a closed folder") << "cerrada" << Condition::AccessDenied;
#ifdef Q_OS_WIN
    // What refuses a listing on Windows: another program holding the folder
    // without sharing it.
    QTest::newRow("a folder held by another program") << "cerrada" << Condition::Busy;
#endif
}

void tst_DirListing::folderThatCannotBeRead()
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
    const QString folder = QString::fromStdString(testsupport::worldTempDir("salvenda-dirlisting"));
    auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    testsupport::writeFile(folder + "/archivo", "");
    testsupport::writeFile(folder + "/cerrada/dentro", "");
    QFile::setPermissions(folder + "/cerrada",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!testsupport::makeLink("cerrada", (folder + "/enlace").toStdString(), true) && name == "enlace")
        QSKIP(kNoLinks);
    const std::string path = (folder + "/" + name).toStdString();
    const auto read = [&]() -> std::string {
        DirectoryListing listing;
        const SystemError error = readDirectory(path, true, listing);
        return std::string(conditionName(error.condition())) + "|" + (error ? error.path() : path);
    };
    const std::string expected = std::string(conditionName(condition)) + "|" + path;
#ifdef Q_OS_WIN
    std::optional<testsupport::HeldFile> held;
    if (condition == Condition::Busy)
        held.emplace(path);
#endif
    if (asNobody) {
        const auto result = testsupport::runAsNobody(read);
        QVERIFY2(result.ran, result.failure.c_str());
        QCOMPARE(result.report, expected);
    } else {
        QCOMPARE(read(), expected);
    }
}

void tst_DirListing::fullPathLengthHasALimit()
{
    const std::string longest = "/" + std::string(kPathLimit - 2, 'a');  // with its null, just at the limit
    QVERIFY(!checkPathLength(longest));
    QVERIFY(!checkPathLength("/"));
    const std::string over = longest + "b";
    const SystemError error = checkPathLength(over);
    QCOMPARE(error.condition(), Condition::NameTooLong);
    QCOMPARE(error.path(), over);
}

QTEST_GUILESS_MAIN(tst_DirListing)
#include "tst_dirlisting.moc"
