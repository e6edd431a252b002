// Measuring and listing folder trees: sizes, walk order, the checks before a
// listing, links that must not be followed, folders that cannot be read.

#include "backup/folderwalk.h"
#include "platform/fileaccess.h"
#include "platform/programfolder.h"
#include "platform/replacefile.h"
#include "support/asuser.h"
#include "support/conditions.h"
#include "support/nodes.h"

#include <QtTest>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#else
#include <windows.h>
// The system's ReplaceFile macro would rename the platform's class of that name.
#undef ReplaceFile
#endif

#include <climits>
#include <cmath>
#include <filesystem>

#ifndef NAME_MAX
// A name of more than 255 UTF-16 units is refused on Windows.
#define NAME_MAX 255
#endif

using namespace salvenda::backup;
using salvenda::platform::conditionName;
using salvenda::platform::SystemError;
using Condition = SystemError::Condition;
namespace fs = std::filesystem;

namespace {

const char* const kNoLinks =
    "this system makes no symbolic links here (Wine makes none; Windows only in developer mode)";

// The longest full path the system takes, counting the terminating null.
#ifdef _WIN32
constexpr int kPathLimit = 32767;
#else
constexpr int kPathLimit = PATH_MAX;
#endif

// `relative` ("a/b") below `base` as the walk writes it: with the system's
// separator after `base` and between the names.
QString below(const QString& base, QString relative)
{
    const QChar separator = QChar::fromLatin1(salvenda::platform::pathSeparator());
    return base + separator + relative.replace(u'/', separator);
}

// Creates the files named "relative/path:length" under `root` (sparse, so a
// large length costs nothing on disk).
bool makeFiles(const QString& root, const QStringList& files)
{
    for (const QString& entry : files) {
        const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        const QString relative = entry.left(colon);
        const qint64 length = entry.mid(colon + 1).toLongLong();
        const QString path = root + QLatin1Char('/') + relative;
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(length))
            return false;
    }
    return true;
}

struct Listed {
    QStringList paths;
    QList<int> batchSizes;
};

WalkResult walkInto(Listed& listed, const std::string& path, std::size_t batchSize = 16384, bool measure = false,
                    const std::atomic<bool>* cancel = nullptr)
{
    WalkOptions options;
    options.measure = measure;
    options.batchSize = batchSize;
    options.cancel = cancel;
    options.files = [&listed](FileBatch&& batch) {
        listed.batchSizes << int(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i)
            listed.paths << QString::fromStdString(std::string(batch.path(i)));
    };
    return walkFolder(path, options);
}

QStringList listAll(const std::string& path)
{
    QStringList paths;
    listFiles(path, [&paths](FileBatch&& batch) {
        for (std::size_t i = 0; i < batch.size(); ++i)
            paths << QString::fromStdString(std::string(batch.path(i)));
    });
    return paths;
}

}  // namespace

class tst_FolderWalk : public QObject {
    Q_OBJECT
private slots:
    void size_data();
    void size();
    void sizeOfWhatIsNoFolder_data();
    void sizeOfWhatIsNoFolder();

    void listingOrderAndBatches();
    void listingPathsBeginAsGiven();
    void rootWithoutDoubledSeparator();
    void checksBeforeListing_data();
    void checksBeforeListing();
    void linksAreNotFollowed();
    void oneWalkForSizeAndList();
    void cancel();
    void unreadableSubfolder();
    void entriesForTheArchive();
    void callerPassesOverAFolder();
    void namesEndingInADotOrASpace();
    void archiveTopName_data();
    void archiveTopName();
};

void tst_FolderWalk::size_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<qint64>("bytes");

    QTest::newRow("empty folder") << QStringList() << qint64(0);
    QTest::newRow("one megabyte, sparse") << QStringList {"f:1048576"} << qint64(1048576);
    QTest::newRow("file and subfolder") << QStringList {"a:1500", "sub/b:1000000", "sub/c:1000000"} << qint64(2001500);
    QTest::newRow("hidden files and folders")
        << QStringList {".oculto:100", ".carpeta/x:200", "visible/.y:300"} << qint64(600);
    QTest::newRow("empty subfolders and empty files") << QStringList {"a/b/c/vacio:0", "d:7"} << qint64(7);
    QTest::newRow("beyond 4 GiB") << QStringList {"grande:5000000000", "x/y:1"} << qint64(5000000001);
}

void tst_FolderWalk::size()
{
    QFETCH(QStringList, files);
    QFETCH(qint64, bytes);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeFiles(dir.path(), files));

    const double expected = double(bytes) / 1048576.0;
    QCOMPARE(ObtenerMegasCarpeta(dir.path().toStdString()), expected);
    QCOMPARE(ObtenerMegasCarpeta(dir.path().toStdString() + "/"), expected);
    if (bytes == 2001500)
        QCOMPARE(ObtenerMegasCarpeta(dir.path().toStdString()), 500375.0 / 262144.0);
}

void tst_FolderWalk::sizeOfWhatIsNoFolder_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("missing folder") << "no-existe";
    QTest::newRow("missing parent") << "no/existe";
    QTest::newRow("a file") << "archivo";
    QTest::newRow("empty path, not the root") << "";
}

void tst_FolderWalk::sizeOfWhatIsNoFolder()
{
    QFETCH(QString, relative);
    QTemporaryDir dir;
    QVERIFY(makeFiles(dir.path(), {"archivo:4096"}));
    const QString path = relative.isEmpty() ? QString() : dir.path() + QLatin1Char('/') + relative;
    QCOMPARE(ObtenerMegasCarpeta(path.toStdString()), 0.0);
}

void tst_FolderWalk::listingOrderAndBatches()
{
    QTemporaryDir dir;
    QVERIFY(makeFiles(dir.path(), {"a:1", ".oculto:1", "s1/b:1", "s1/s2/c:1", "s1/s2/.d:1", "s3/e:1", "s3/f:1",
                                   "g sin punto:1", "vacia/.keep:0"}));
    QVERIFY(QDir(dir.path()).mkpath("s1/vacia"));

    Listed listed;
    const WalkResult walk = walkInto(listed, dir.path().toStdString(), 4);
    QStringList expected;
    for (const char* name :
         {".oculto", "a", "g sin punto", "s1/b", "s1/s2/.d", "s1/s2/c", "s3/e", "s3/f", "vacia/.keep"})
        expected << below(dir.path(), QString::fromUtf8(name));
    // Depth first, each folder's names sorted by their bytes, hidden files included.
    QCOMPARE(listed.paths, expected);
    QCOMPARE(listed.batchSizes, (QList<int> {4, 4, 1}));
    QCOMPARE(walk.files, 9u);
    QVERIFY(!walk.cancelled);
}

void tst_FolderWalk::listingPathsBeginAsGiven()
{
    QTemporaryDir dir;
    QVERIFY(makeFiles(dir.path(), {"x:1", "sub/y:1"}));
    const QString base = dir.path();

    QStringList withSlash = listAll(base.toStdString() + "/");
    withSlash.sort();
    QCOMPARE(withSlash, (QStringList {below(base + "/sub", "y"), base + "/x"}));

    // A relative path stays relative, unexpanded.
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(base));
    QStringList relative = listAll("sub");
    QStringList dotted = listAll("./sub/");
    QDir::setCurrent(cwd);
    QCOMPARE(relative, QStringList {below("sub", "y")});
    QCOMPARE(dotted, QStringList {"./sub/y"});
}

void tst_FolderWalk::rootWithoutDoubledSeparator()
{
#ifdef _WIN32
    const std::string root = "C:\\";
    QCOMPARE(childPath("C:\\", "Windows"), std::string("C:\\Windows"));
    QCOMPARE(childPath("C:\\datos", "x"), std::string("C:\\datos\\x"));
    QCOMPARE(childPath("C:\\datos\\", "x"), std::string("C:\\datos\\x"));
    QCOMPARE(childPath("C:/datos/", "x"), std::string("C:/datos/x"));
    QCOMPARE(childPath("C:", "x"), std::string("C:x"));  // the drive's current folder
#else
    const std::string root = "/";
    QCOMPARE(childPath("/", "etc"), std::string("/etc"));
    QCOMPARE(childPath("/home/ana", "x"), std::string("/home/ana/x"));
    QCOMPARE(childPath("/home/ana/", "x"), std::string("/home/ana/x"));
#endif

    // The real root, stopped after its first file.
    std::atomic<bool> stop {false};
    QStringList first;
    WalkOptions options;
    options.measure = false;
    options.batchSize = 1;
    options.cancel = &stop;
    options.files = [&](FileBatch&& batch) {
        first << QString::fromStdString(std::string(batch.path(0)));
        stop = true;
    };
    const WalkResult walk = walkFolder(root, options);
    QVERIFY(walk.cancelled);
    QCOMPARE(first.size(), 1);
    const QString start = QString::fromStdString(root);
    QVERIFY2(first[0].startsWith(start) && first[0].at(start.size()) != start.back(), qPrintable(first[0]));
}

void tst_FolderWalk::checksBeforeListing_data()
{
    QTest::addColumn<QString>("relative");  // under the test folder; "<empty>" for ""
    QTest::addColumn<QString>("message");
    QTest::addColumn<Condition>("condition");  // what the system said

    const QString notFound = QStringLiteral("The specified path was not found");
    const QString tooLong = QStringLiteral("The specified path is too long");
    QTest::newRow("missing folder") << "no-existe" << notFound << Condition::NotFound;
    QTest::newRow("missing parent") << "no/existe" << notFound << Condition::NotFound;
    QTest::newRow("a file") << "archivo" << notFound << Condition::NotAFolder;
    QTest::newRow("below a file") << "archivo/x" << notFound << Condition::NotAFolder;
    QTest::newRow("empty path") << "<empty>" << notFound << Condition::NotFound;
    QTest::newRow("name too long") << QString(NAME_MAX + 1, QLatin1Char('n')) << tooLong << Condition::NameTooLong;
    QString deep;
    while (deep.size() < kPathLimit)
        deep += QStringLiteral("carpeta/");
    QTest::newRow("full path too long") << deep << tooLong << Condition::NameTooLong;
}

void tst_FolderWalk::checksBeforeListing()
{
    QFETCH(QString, relative);
    QFETCH(QString, message);
    QFETCH(Condition, condition);
    QTemporaryDir dir;
    QVERIFY(makeFiles(dir.path(), {"archivo:1"}));
    const std::string path =
        relative == "<empty>" ? std::string() : (dir.path() + QLatin1Char('/') + relative).toStdString();

    bool listed = false;
    try {
        listFiles(path, [&listed](FileBatch&&) { listed = true; });
        QFAIL("no error");
    } catch (const PathError& error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
        QCOMPARE(error.path(), path);
        QCOMPARE(error.error().condition(), condition);
    }
    QVERIFY(!listed);

    const MeasuredListing both = measureAndList(path, [&listed](FileBatch&&) { listed = true; });
    QVERIFY(both.listingError);
    QCOMPARE(QString::fromUtf8(both.listingError->what()), message);
    QCOMPARE(both.listingError->error().condition(), condition);
    QCOMPARE(both.megas, 0.0);
    QVERIFY(!listed);
}

void tst_FolderWalk::linksAreNotFollowed()
{
    QTemporaryDir dir;
    const QString base = dir.path();
    QVERIFY(makeFiles(base, {"sub/archivo:1000"}));
    const std::string root = base.toStdString();
    if (!testsupport::makeLink("..", root + "/sub/bucle", true))  // a loop back to the top
        QSKIP(kNoLinks);
    QVERIFY(testsupport::makeLink("/", root + "/raiz", true));  // the whole disk
    QVERIFY(testsupport::makeLink("sub/archivo", root + "/enlace"));  // a link to a file
    QVERIFY(testsupport::makeLink("no-existe", root + "/roto"));  // a dangling link

    QElapsedTimer timer;
    timer.start();
    QStringList listed = listAll(base.toStdString());
    listed.sort();
    QCOMPARE(listed, (QStringList {below(base, "enlace"), below(base, "raiz"), below(base, "roto"),
                                   below(base, "sub/archivo"), below(base, "sub/bucle")}));

    // Each link counts with its own length: the length of its target's text.
    const std::uint64_t bytes = 1000 + 11 + 1 + 9 + 2;
    QCOMPARE(ObtenerMegasCarpeta(base.toStdString()), megabytes(bytes));
    QVERIFY2(timer.elapsed() < 10000, "walks over links should end at once");
}

void tst_FolderWalk::oneWalkForSizeAndList()
{
    QTemporaryDir dir;
    QVERIFY(makeFiles(dir.path(), {"a:10", ".b:20", "c/d:30", "c/e/f:40", "g/h:50"}));
    const std::string path = dir.path().toStdString();

    QStringList once;
    const MeasuredListing both = measureAndList(path, [&once](FileBatch&& batch) {
        for (std::size_t i = 0; i < batch.size(); ++i)
            once << QString::fromStdString(std::string(batch.path(i)));
    });
    QVERIFY(!both.listingError);
    QCOMPARE(both.megas, ObtenerMegasCarpeta(path));
    QCOMPARE(both.megas, megabytes(150));
    QCOMPARE(once, listAll(path));
    QCOMPARE(both.files, 5u);
}

void tst_FolderWalk::cancel()
{
    QTemporaryDir dir;
    QVERIFY(makeFiles(dir.path(), {"a:10", "b/c:20"}));
    std::atomic<bool> stop {true};
    Listed listed;
    const WalkResult walk = walkInto(listed, dir.path().toStdString(), 1, true, &stop);
    QVERIFY(walk.cancelled);
    QCOMPARE(walk.files, 0u);
    QVERIFY(listed.paths.isEmpty());
}

namespace {

// What the walks make of a tree with an unreadable subfolder, in one line:
// the bytes counted, the files listed and the issues told ("110|/a,|/x:...").
std::string unreadableReport(const std::string& root)
{
    std::string report = std::to_string(std::llround(ObtenerMegasCarpeta(root) * 1048576.0)) + "|";
    std::vector<std::string> paths;
    listFiles(root, [&paths](FileBatch&& batch) {
        for (std::size_t i = 0; i < batch.size(); ++i)
            paths.emplace_back(batch.path(i));
    });
    std::sort(paths.begin(), paths.end());
    for (const std::string& p : paths)
        report += p.substr(root.size()) + ",";
    report += "|";
    WalkOptions options;
    options.issue = [&report](const WalkIssue& issue) {
        report += issue.path.substr(issue.path.find_last_of("/\\")) + ":" + conditionName(issue.error.condition());
    };
    walkFolder(root, options);
    return report;
}

}  // namespace

void tst_FolderWalk::unreadableSubfolder()
{
#ifdef _WIN32
    // What refuses a folder to the walk on Windows: another program holding
    // it without sharing it.
    QTemporaryDir dir;
    const QString base = QDir::toNativeSeparators(dir.path());
    const std::string root = base.toStdString();
    QVERIFY(makeFiles(base, {"a:100", "cerrada/b:1000", "cerrada/sub/c:1000", "z/d:10"}));
    testsupport::HeldFile held(root + "\\cerrada");
    QVERIFY(held.held());
    QCOMPARE(QString::fromStdString(unreadableReport(root)),
             QStringLiteral("110|\\a,\\z\\d,|\\cerrada:%1").arg(conditionName(Condition::Busy)));
#else
    // Root reads every folder whatever its mode, so the walk runs as nobody.
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run the walk as an unprivileged user");
    const std::string root = testsupport::worldTempDir("salvenda-walk");
    const QString base = QString::fromStdString(root);
    QVERIFY(makeFiles(base, {"a:100", "cerrada/b:1000", "cerrada/sub/c:1000", "z/d:10"}));
    QVERIFY(::chmod((root + "/cerrada").c_str(), 0700) == 0);
    QVERIFY(::chmod((root + "/z").c_str(), 0755) == 0);
    for (const char* file : {"/a", "/z/d"})
        QVERIFY(::chmod((root + file).c_str(), 0644) == 0);

    const testsupport::ChildResult child =
        testsupport::runAsNobody([&root]() -> std::string { return unreadableReport(root); });
    fs::remove_all(root);
    QVERIFY2(child.ran, child.failure.c_str());
    QCOMPARE(QString::fromStdString(child.report),
             QStringLiteral("110|/a,/z/d,|/cerrada:%1").arg(conditionName(Condition::AccessDenied)));
#endif
}

void tst_FolderWalk::entriesForTheArchive()
{
#ifdef _WIN32
    QSKIP("needs a named pipe and a symbolic link made the POSIX way");
#else
    // What the walk gives a packer: every kept entry with its archive name
    // and node, the leave-out folder and the special file passed over and
    // reported, and the size and count of exactly what was kept.
    QTemporaryDir dir;
    const QString docs = dir.path() + QStringLiteral("/docs");
    QVERIFY(makeFiles(docs, {"a:3", "sub/b:5", "respaldo/docs.zip:4000"}));
    const fs::path root = docs.toStdString();
    fs::create_symlink("a", root / "enlace");
    QVERIFY(::mkfifo((root / "tubo").c_str(), 0644) == 0);

    WalkOptions options;
    options.leaveOut = folderIdentities({(root / "respaldo").string(), (root / "no-existe").string()});
    QCOMPARE(options.leaveOut.size(), size_t(1));
    QStringList names;
    QStringList paths;
    QList<salvenda::platform::NodeType> types;
    options.entry = [&](const WalkEntry& entry) {
        names << QString::fromUtf8(entry.name.data(), qsizetype(entry.name.size()));
        paths << QString::fromUtf8(entry.path.data(), qsizetype(entry.path.size()));
        types << entry.info.type;
        QVERIFY(entry.info.inode != 0);
    };
    QList<std::pair<WalkIssueKind, QString>> issues;
    options.issue = [&](const WalkIssue& issue) { issues.append({issue.kind, QString::fromStdString(issue.path)}); };
    const WalkResult walk = walkFolder(docs.toStdString() + "/", options);

    using salvenda::platform::NodeType;
    QCOMPARE(names, (QStringList {"docs/", "docs/a", "docs/enlace", "docs/sub/", "docs/sub/b"}));
    QCOMPARE(paths, (QStringList {docs + "/", docs + "/a", docs + "/enlace", docs + "/sub", docs + "/sub/b"}));
    QCOMPARE(types, (QList<NodeType> {NodeType::Folder, NodeType::Regular, NodeType::Link, NodeType::Folder,
                                      NodeType::Regular}));
    QCOMPARE(issues, (QList<std::pair<WalkIssueKind, QString>> {{WalkIssueKind::LeftOut, docs + "/respaldo"},
                                                                {WalkIssueKind::SpecialFile, docs + "/tubo"}}));
    QCOMPARE(walk.files, 3u);
    QCOMPARE(walk.bytes, 3u + 1u + 5u);

    // The listing only walk leaves out the same folder.
    Listed listed;
    WalkOptions listing;
    listing.measure = false;
    listing.leaveOut = options.leaveOut;
    listing.files = [&listed](FileBatch&& batch) {
        for (std::size_t i = 0; i < batch.size(); ++i)
            listed.paths << QString::fromStdString(std::string(batch.path(i)));
    };
    QCOMPARE(walkFolder(docs.toStdString(), listing).files, 3u);
    QCOMPARE(listed.paths, (QStringList {docs + "/a", docs + "/enlace", docs + "/sub/b"}));
#endif
}

void tst_FolderWalk::callerPassesOverAFolder()
{
    QTemporaryDir dir;
    QVERIFY(makeFiles(dir.path(), {"a:1", "fuera/b:2", "fuera/c/d:3", "dentro/e:4"}));
    QStringList entered;
    QStringList names;
    WalkOptions options;
    options.entry = [&](const WalkEntry& entry) {
        names << QString::fromUtf8(entry.name.data(), qsizetype(entry.name.size()));
    };
    options.enter = [&](const WalkEntry& entry) {
        entered << QString::fromUtf8(entry.name.data(), qsizetype(entry.name.size()));
        return !entry.name.ends_with("fuera/");
    };
    bool reported = false;
    options.issue = [&](const WalkIssue&) { reported = true; };
    const WalkResult walk = walkFolder(dir.path().toStdString(), options);
    const QString top = QFileInfo(dir.path()).fileName() + QLatin1Char('/');
    QCOMPARE(entered, (QStringList {top + "dentro/", top + "fuera/"}));
    QCOMPARE(names, (QStringList {top, top + "a", top + "dentro/", top + "dentro/e", top + "fuera/"}));
    QCOMPARE(walk.files, 2u);
    QCOMPARE(walk.bytes, 5u);
    QVERIFY(!reported);
}

// Windows' ordinary path form drops a name's trailing dots and spaces: such
// files were listed, then "vanished" when examined or opened for packing.
void tst_FolderWalk::namesEndingInADotOrASpace()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString docs = QDir::toNativeSeparators(dir.path()) + QDir::separator() + QStringLiteral("docs");
    // Made in the system's exact form ("\\?\" on Windows), as another program would.
#ifdef _WIN32
    const QString exact = QStringLiteral("\\\\?\\") + docs;
    const auto makeFolder = [](const QString& path) {
        return ::CreateDirectoryW(path.toStdWString().c_str(), nullptr);
    };
#else
    const QString exact = docs;
    const auto makeFolder = [](const QString& path) { return QDir().mkdir(path); };
#endif
    const QString separator = QDir::separator();
    QVERIFY(makeFolder(exact) && makeFolder(exact + separator + "carpeta."));
    const QMap<QString, std::string> files {
        {"nota.", "uno"}, {"acta ", "dos"}, {"a . .", "tres"}, {"carpeta." + separator + "x.", "cuatro"}};
    for (auto it = files.begin(); it != files.end(); ++it) {
        salvenda::platform::ReplaceFile file;
        QVERIFY(!file.create((exact + separator + it.key()).toStdString()));
        QVERIFY(!file.write(reinterpret_cast<const std::byte*>(it.value().data()), it.value().size()));
        QVERIFY(!file.commit());
    }

    QStringList names;
    QStringList read;
    WalkOptions options;
    options.entry = [&](const WalkEntry& entry) {
        names << QString::fromUtf8(entry.name.data(), qsizetype(entry.name.size()));
        if (entry.info.type != salvenda::platform::NodeType::Regular)
            return;
        // Opened and read as the packer does.
        salvenda::platform::InputFile input;
        salvenda::platform::NodeInfo info;
        std::string content(16, '\0');
        salvenda::platform::SystemError error;
        if (!input.open(std::string(entry.path), info)) {
            const std::int64_t got = input.read(reinterpret_cast<std::byte*>(content.data()), content.size(), error);
            content.resize(got > 0 ? std::size_t(got) : 0);
            read << QString::fromStdString(content);
        }
    };
    QList<WalkIssueKind> issues;
    options.issue = [&](const WalkIssue& issue) { issues << issue.kind; };
    const WalkResult walk = walkFolder(docs.toStdString(), options);
    names.sort();
    read.sort();
    QCOMPARE(issues, QList<WalkIssueKind>());
    QCOMPARE(names,
             (QStringList {"docs/", "docs/a . .", "docs/acta ", "docs/carpeta./", "docs/carpeta./x.", "docs/nota."}));
    QCOMPARE(read, (QStringList {"cuatro", "dos", "tres", "uno"}));
    QCOMPARE(walk.files, 4u);
#ifdef _WIN32
    // Qt's ordinary paths cannot remove a name that ends in a dot.
    for (auto it = files.begin(); it != files.end(); ++it)
        ::DeleteFileW((exact + separator + it.key()).toStdWString().c_str());
    ::RemoveDirectoryW((exact + separator + "carpeta.").toStdWString().c_str());
#endif
}

void tst_FolderWalk::archiveTopName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("root") << "/"
                          << "";
    QTest::newRow("folder") << "/home/ana"
                            << "ana/";
    QTest::newRow("trailing separator") << "/home/ana/"
                                        << "ana/";
    QTest::newRow("dot and dot-dot") << "/home/./ana/x/.."
                                     << "ana/";
    QTest::newRow("accented") << "/datos/año 2026"
                              << "año 2026/";
#ifdef _WIN32
    // Never the drive or a backslash: entry names are relative.
    QTest::newRow("drive root") << "C:\\"
                                << "";
    QTest::newRow("drive folder") << "Z:\\tmp\\e2e\\src"
                                  << "src/";
    QTest::newRow("drive folder, trailing separator") << "C:\\Users\\ana\\"
                                                      << "ana/";
    QTest::newRow("share") << "\\\\servidor\\datos\\año"
                           << "año/";
#endif
}

void tst_FolderWalk::archiveTopName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(salvenda::backup::archiveTopName(path.toStdString())), name);
}

QTEST_GUILESS_MAIN(tst_FolderWalk)
#include "tst_folderwalk.moc"
