#include "backup/archivelabel.h"
#include "backup/mirrorcopy.h"
#include "backup/mirrorcopyjob.h"
#include "backup/versionformat.h"
#include "backup/zipwriter.h"
#include "platform/fileaccess.h"
#include "platform/replacefile.h"
#include "platform/runlock.h"
#include "support/archivedamage.h"
#include "support/asuser.h"
#include "support/childprocess.h"
#include "support/conditions.h"
#include "support/nodes.h"

#include <QtTest>

#ifdef _WIN32
#include "support/hostprograms.h"
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

using namespace salvenda::backup;
using salvenda::platform::conditionName;
using Condition = salvenda::platform::SystemError::Condition;
using salvenda::platform::NodeInfo;
using salvenda::platform::NodeType;
using testsupport::utf8;
namespace fs = std::filesystem;

namespace {

const char* const kNoLinks =
    "this system makes no symbolic links here (Wine makes none; Windows only in developer mode)";

void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void setTime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0)
{
    testsupport::setModificationTime(utf8(path), seconds, nanoseconds);
}

// What `path` is itself (a link is not followed).
NodeInfo nodeOf(const fs::path& path)
{
    salvenda::platform::SystemError error;
    return salvenda::platform::examineNode(utf8(path), error);
}

std::string linkTargetOf(const fs::path& path)
{
    std::string target;
    salvenda::platform::readLinkTarget(utf8(path), target);
    return target;
}

// Everything below `root` as one text per entry: kind, name, content or
// link target, and modification time to the nanosecond.
std::map<std::string, std::string> describeTree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const NodeInfo info = nodeOf(it->path());
        std::string text = std::to_string(info.mtimeSeconds) + "." + std::to_string(info.mtimeNanos) + " ";
        if (info.type == NodeType::Link)
            text += "link " + linkTargetOf(it->path());
        else if (info.type == NodeType::Folder)
            text += "folder";
        else
            text += "file " + readFile(it->path());
        tree[utf8(fs::relative(it->path(), root).generic_u8string())] = text;
    }
    return tree;
}

std::string failuresText(const MirrorCopyResult& result)
{
    std::string text;
    for (const CopyFailure& failure : result.failures)
        text += failure.path + " kind " + std::to_string(int(failure.kind)) + " "
                + salvenda::platform::conditionName(failure.error.condition()) + "; ";
    return text;
}

// A big file whose content tells which version it is.
std::string bigContent(char version, std::size_t size = std::size_t(20) << 20)
{
    std::string content(size, version);
    content.replace(0, 8, std::string("version") + version);
    return content;
}

// What a mirror holds after an interrupted copy of the big test files: each
// must be the new one ('N') or the old one ('O'); a temporary copy (of the
// replacement's naming rule) is a leftover. A partial file fails the test
// (`partial` names it).
struct MirrorState {
    int newFiles = 0;
    int oldFiles = 0;
    int leftovers = 0;
    std::string partial;
};

MirrorState examineMirror(const fs::path& mirror)
{
    MirrorState state;
    for (const auto& entry : fs::directory_iterator(mirror)) {
        const std::string name = utf8(entry.path().filename());
        if (salvenda::platform::ReplaceFile::isLeftoverName(name)) {
            ++state.leftovers;
            continue;
        }
        const std::string content = readFile(entry.path());
        if (content == bigContent('N'))
            ++state.newFiles;
        else if (content == bigContent('O', std::size_t(3) << 20))
            ++state.oldFiles;
        else
            state.partial = name;
    }
    return state;
}

// Puts a named pipe or a socket at `path` (a file there is removed first).
#ifndef _WIN32
void makeSpecial(const fs::path& path, const QString& kind)
{
    fs::remove(path);
    if (kind == "pipe") {
        QCOMPARE(::mkfifo(path.c_str(), 0644), 0);
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    QVERIFY(path.native().size() < sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    QCOMPARE(bound, 0);
}
#endif

// Runs `copy` on a thread of its own and gives its result, or nothing when it
// is still running after a generous while: it waits on the named pipe
// `pipe`, which then gets a writer so that the copy, and the test, can end.
template <typename Copy> auto endsWithoutWaiting(Copy copy, const fs::path& pipe) -> std::optional<decltype(copy())>
{
    auto running = std::async(std::launch::async, copy);
    if (running.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
        return running.get();
#ifdef _WIN32
    (void)pipe;
#else
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
#endif
    running.wait();
    return std::nullopt;
}

// A child that copies `source` into the mirror `mirror` with one flusher and
// is killed within the second file: it says so there and waits to be
// killed.
int copyUntilKilled(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2)
        return 2;
    MirrorCopyHooks hooks;
    hooks.threads = 1;
    int pieces = 0;
    hooks.progress = [&](const CopyProgress& progress) {
        if (progress.bytesDone > progress.bytesTotal / 2 && ++pieces == 1) {
            testsupport::tellParent("k");
            testsupport::waitForParent();
            std::_Exit(3);  // never finish, even when the test lets go
        }
    };
    CopiaTodo(::salvenda::backup::sourcePattern(arguments[0]), arguments[1], hooks);
    return 0;
}

// A small full file system at `folder`, where the machine lets us mount
// one (under Wine the Linux system mounts it at the folder's Linux path);
// `refusal` says why not.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& folder)
        : m_folder(folder)
    {
#ifdef _WIN32
        if (!testsupport::underWine()) {
            m_refusal = "no small drive to fill here";
            return;
        }
        m_hostFolder = testsupport::hostPath(utf8(folder));
        const testsupport::HostRun run =
            testsupport::runOnHost({"mount", "-t", "tmpfs", "-o", "size=1M", "tmpfs", m_hostFolder});
        m_mounted = run.exitCode == 0;
        m_refusal = run.output;
#else
        m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1M") == 0;
        m_refusal = m_mounted ? std::string() : std::string(std::strerror(errno));
#endif
    }
    ~SmallFileSystem()
    {
        if (!m_mounted)
            return;
#ifdef _WIN32
        testsupport::runOnHost({"umount", "-l", m_hostFolder});
#else
        ::umount(m_folder.c_str());
#endif
    }
    bool mounted() const { return m_mounted; }
    const std::string& refusal() const { return m_refusal; }

private:
    fs::path m_folder;
    std::string m_hostFolder;
    std::string m_refusal;
    bool m_mounted = false;
};

// Packs `folder` into `archive` with the writer, with `comment`.
bool packWithComment(const fs::path& folder, const fs::path& archive, const std::string& comment)
{
    fs::create_directories(archive.parent_path());
    ZipOptions options;
    options.comment = comment;
    const std::atomic<bool> cancel {false};
    return packFolder(utf8(folder), utf8(archive), options, {}, cancel).ok();
}

// Packs `folder` into `archive` with the writer, under our label when
// `labelled`, else with no comment (as another program's ZIP file).
bool packArchive(const fs::path& folder, const fs::path& archive, bool labelled)
{
    return packWithComment(folder, archive, labelled ? archiveLabelText(utf8(folder)) : std::string());
}

// The comment of a version as the backup writes it.
std::string versionComment() { return versionLabelText({"/home/ana/Documentos", 1797456605}); }

// The dated folders of a version the backup folder keeps and of one it pruned.
const fs::path kKeptDate = fs::path("versiones") / "2026-12-10 21.30";
const fs::path kPrunedDate = fs::path("versiones") / "2026-12-01 21.30";

}  // namespace

class tst_MirrorCopy : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void copiesWholeTreeIntoBothMirrors();
    void replacesOlderFilesAndLeavesUnchangedOnes();
    void remoteMirrorGoesToTheRemoteCopier_data();
    void remoteMirrorGoesToTheRemoteCopier();
    void patternRoundTrip_data();
    void patternRoundTrip();
    void refusals_data();
    void refusals();
    void unwritableMirrorIsListedAndOtherCopied();
    void fullMirrorKeepsOldFiles();
    void killedCopyLeavesOldOrNewFiles();
    void cancelledCopyLeavesOldOrNewFiles();
    void specialFilesAreSkipped_data();
    void specialFilesAreSkipped();
    void leftoversOfKilledRunsAreClearedNotCopied();
    void readOnlyBackupFolderIsCopiedUnlocked();
    void damagedArchiveLeavesTheMirrorsCopies_data();
    void damagedArchiveLeavesTheMirrorsCopies();
    void prunedVersionsLeaveTheMirror_data();
    void prunedVersionsLeaveTheMirror();
    void prunedVersionsStayUnlessTheCopyWentThrough_data();
    void prunedVersionsStayUnlessTheCopyWentThrough();
    void refusedRemovalIsListed();
    void backupFolderInsideTheMirrorsVersionsIsLeftAlone();

private:
    // A backup folder that keeps one version (kKeptDate), and a small
    // folder to pack fixtures from.
    void keepOneVersion();

    fs::path m_root;
    fs::path m_source;
};

void tst_MirrorCopy::init()
{
    m_root = testsupport::pathOf(testsupport::worldTempDir("salvenda-mirror"));
    m_source = m_root / "respaldo";
    fs::create_directories(m_source);
}

void tst_MirrorCopy::cleanup()
{
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

void tst_MirrorCopy::copiesWholeTreeIntoBothMirrors()
{
    const fs::path year = m_source / u8"año 2026";
    writeFile(m_source / u8"raíz.zip", "contenido raíz");
    writeFile(m_source / ".oculto", "oculto");
    writeFile(m_source / "sin punto", "nombre sin punto");
    writeFile(year / u8"canción ñandú.zip", std::string(300000, 'x'));
    writeFile(year / u8"más" / "hondo" / ".config", "profundo");
    fs::create_directories(m_source / u8"vacía");
    // Links where the system makes them: copied as links, never followed.
    if (testsupport::makeLink("raíz.zip", utf8(m_source / "enlace.zip"))) {
        QVERIFY(testsupport::makeLink("/nonexistent/target", utf8(year / "roto")));
        QVERIFY(testsupport::makeLink("/", utf8(m_source / u8"a la raíz"), true));
        setTime(m_source / "enlace.zip", 1200000000, 7);
    }
    setTime(m_source / u8"raíz.zip", 1000000000, 123456789);
    setTime(year / u8"canción ñandú.zip", 1100000000, 5);
    setTime(year / u8"más", 1300000000, 0);

    const fs::path first = m_root / "espejo uno";  // missing beforehand
    const fs::path second = m_root / "espejo dos";
    writeFile(second / "ajeno.txt", "stays");

    MirrorCopyJob job(utf8(m_source), {utf8(first), utf8(second)});
    std::vector<int> mirrorsSeen;
    job.onProgress = [&](const MirrorJobProgress& progress) {
        if (mirrorsSeen.empty() || mirrorsSeen.back() != progress.mirror)
            mirrorsSeen.push_back(progress.mirror);
        QCOMPARE_LE(progress.copy.bytesDone, progress.copy.bytesTotal);
    };
    const std::vector<MirrorOutcome> outcomes = job.run();

    QCOMPARE(outcomes.size(), std::size_t(2));
    for (const MirrorOutcome& outcome : outcomes)
        QVERIFY2(outcome.result.ok(), failuresText(outcome.result).c_str());
    QCOMPARE(mirrorsSeen, (std::vector<int> {0, 1}));

    // The backup folder keeps the run lock's file, which is never copied.
    auto expected = describeTree(m_source);
    QCOMPARE(expected.erase(salvenda::platform::RunLock::fileName()), std::size_t(1));
    QCOMPARE(describeTree(first), expected);
    auto secondTree = describeTree(second);
    QCOMPARE(secondTree.erase("ajeno.txt"), std::size_t(1));
    QCOMPARE(secondTree, expected);
    QCOMPARE(nodeOf(first).mtimeSeconds, nodeOf(m_source).mtimeSeconds);
}

void tst_MirrorCopy::replacesOlderFilesAndLeavesUnchangedOnes()
{
    writeFile(m_source / "cambiado.zip", "nuevo contenido");
    writeFile(m_source / "igual.zip", "mismo contenido");
    writeFile(m_source / "sub" / "otro.zip", "nuevo");
    writeFile(m_source / "carpeta o archivo", "archivo en la fuente");
    writeFile(m_source / "era archivo" / "dentro.zip", "dentro");
    const bool links = testsupport::makeLink("igual.zip", utf8(m_source / "enlace"));
    setTime(m_source / "cambiado.zip", 1500000000);
    setTime(m_source / "igual.zip", 1500000000, 42);

    const fs::path mirror = m_root / "espejo";
    writeFile(mirror / "cambiado.zip", "viejo contenido");  // same size, other time
    setTime(mirror / "cambiado.zip", 1400000000);
    writeFile(mirror / "igual.zip", "mismo contenido");
    setTime(mirror / "igual.zip", 1500000000, 42);
    writeFile(mirror / "sub" / "otro.zip", "viejo contenido más largo");
    writeFile(mirror / "carpeta o archivo" / "no se borra", "kept");
    writeFile(mirror / "era archivo", "un archivo donde la fuente tiene carpeta");
    if (links)
        QVERIFY(testsupport::makeLink("otro destino", utf8(mirror / "enlace")));
    // Left behind by a copy that was killed.
    writeFile(mirror / ".salvenda-copia-0123456789abcdef.tmp", "resto");
    writeFile(mirror / "sub" / ".salvenda-copia-fedcba9876543210.tmp", "resto");
    const std::uint64_t unchangedNode = nodeOf(mirror / "igual.zip").inode;

    MirrorCopyResult result;
    const int code = CopiaTodo(::salvenda::backup::sourcePattern(utf8(m_source)), utf8(mirror), {}, &result);

    QCOMPARE(code, MirrorCopyResult::kFailedCode);
    QCOMPARE(result.failures.size(), std::size_t(1));
    QCOMPARE(result.failures[0].path, std::string("carpeta o archivo"));
    QCOMPARE(result.failures[0].kind, FailureKind::FolderInTheWay);
    QCOMPARE(readFile(mirror / "carpeta o archivo" / "no se borra"), std::string("kept"));

    QCOMPARE(readFile(mirror / "cambiado.zip"), std::string("nuevo contenido"));
    QCOMPARE(nodeOf(mirror / "cambiado.zip").mtimeSeconds, std::int64_t(1500000000));
    QCOMPARE(readFile(mirror / "sub" / "otro.zip"), std::string("nuevo"));
    QCOMPARE(readFile(mirror / "era archivo" / "dentro.zip"), std::string("dentro"));
    if (links)
        QCOMPARE(linkTargetOf(mirror / "enlace"), std::string("igual.zip"));
    QCOMPARE(nodeOf(mirror / "igual.zip").inode, unchangedNode);  // not rewritten
    QCOMPARE(result.filesUnchanged, std::uint64_t(1));
    QVERIFY(!fs::exists(mirror / ".salvenda-copia-0123456789abcdef.tmp"));
    QVERIFY(!fs::exists(mirror / "sub" / ".salvenda-copia-fedcba9876543210.tmp"));

    // A second run finds nothing to do.
    MirrorCopyResult again;
    CopiaTodo(::salvenda::backup::sourcePattern(utf8(m_source)), utf8(mirror), {}, &again);
    QCOMPARE(again.filesCopied, std::uint64_t(0));
    QCOMPARE(again.linksCopied, std::uint64_t(0));
}

void tst_MirrorCopy::remoteMirrorGoesToTheRemoteCopier_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("withCopier");
    QTest::newRow("s3") << "s3://bucket/prefijo" << true;
    QTest::newRow("sftp, any case") << "SFTP://ana@nas:2222/respaldo" << true;
    QTest::newRow("no copier") << "s3://bucket/prefijo" << false;
}

// An address in a mirror field is neither refused as a relative folder nor
// copied as a folder: it goes to the job's remote copier, with the backup
// folder, the job's cancel flag and read-back; the folder mirror beside it
// is copied as before, also when the remote one fails.
void tst_MirrorCopy::remoteMirrorGoesToTheRemoteCopier()
{
    QFETCH(QString, address);
    QFETCH(bool, withCopier);
    const std::string text = address.toStdString();
    QCOMPARE(checkMirror(utf8(m_source), text), MirrorRefusal::RemoteDestination);

    writeFile(m_source / "a.zip", "contenido");
    const fs::path folder = m_root / "espejo";
    MirrorCopyJob job(utf8(m_source), {text, utf8(folder)});
    std::vector<std::string> seen;
    bool hooksGiven = false;
    if (withCopier) {
        job.remoteCopier = [&](const std::string& source, const std::string& mirror,
                               const MirrorCopyHooks& hooks) -> MirrorCopyResult {
            seen = {source, mirror};
            hooksGiven = hooks.cancel && hooks.readBack && hooks.failure;
            MirrorCopyResult result;
            result.failures.push_back({"", FailureKind::ListFolder, {}, {}, {}, RemoteFault::WrongCredentials, ""});
            hooks.failure(result.failures.back());
            return result;
        };
    }
    std::vector<std::pair<int, std::optional<RemoteFault>>> told;
    job.onFailure = [&](int mirror, const CopyFailure& failure) { told.push_back({mirror, failure.remoteFault}); };
    const std::vector<MirrorOutcome> outcomes = job.run();

    QCOMPARE(outcomes.size(), std::size_t(2));
    const MirrorCopyResult& remote = outcomes[0].result;
    QVERIFY(remote.remote);
    QVERIFY(!remote.ok());
    if (withCopier) {
        QVERIFY(hooksGiven);
        QCOMPARE(seen.size(), std::size_t(2));
        QVERIFY(fs::equivalent(fs::path(seen[0]), m_source));
        QCOMPARE(seen[1], text);
        QCOMPARE(remote.refusal, MirrorRefusal::None);
        QCOMPARE(told.size(), std::size_t(1));
        QCOMPARE(told[0].first, 0);
        QCOMPARE(told[0].second, std::optional(RemoteFault::WrongCredentials));
    } else {
        QCOMPARE(remote.refusal, MirrorRefusal::RemoteDestination);
    }
    QVERIFY2(outcomes[1].result.ok(), failuresText(outcomes[1].result).c_str());
    QVERIFY(!outcomes[1].result.remote);
    QVERIFY(fs::exists(folder / "a.zip"));
}

void tst_MirrorCopy::patternRoundTrip_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("folder");

#ifdef _WIN32
    QTest::newRow("folder") << "C:\\a\\b\\*.*" << true << "C:\\a\\b";
    QTest::newRow("empty text") << "\\*.*" << true << "";
    QTest::newRow("root") << "C:\\\\*.*" << true << "C:\\";
    QTest::newRow("share") << "\\\\servidor\\datos\\*.*" << true << "\\\\servidor\\datos";
    QTest::newRow("no pattern") << "C:\\a\\b" << false << "";
    QTest::newRow("other pattern") << "C:\\a\\b\\*.zip" << false << "";
    QTest::newRow("the other separator") << "C:/a/b/*.*" << false << "";
#else
    QTest::newRow("folder") << "/a/b/*.*" << true << "/a/b";
    QTest::newRow("empty text") << "/*.*" << true << "";
    QTest::newRow("root") << "//*.*" << true << "/";
    QTest::newRow("no pattern") << "/a/b" << false << "";
    QTest::newRow("other pattern") << "/a/b/*.zip" << false << "";
#endif
}

void tst_MirrorCopy::patternRoundTrip()
{
    QFETCH(QString, pattern);
    QFETCH(bool, valid);
    QFETCH(QString, folder);
    const std::optional<std::string> result = folderOfPattern(pattern.toStdString());
    QCOMPARE(result.has_value(), valid);
    if (valid) {
        QCOMPARE(QString::fromStdString(*result), folder);
        QCOMPARE(QString::fromStdString(::salvenda::backup::sourcePattern(*result)), pattern);
    }
}

void tst_MirrorCopy::refusals_data()
{
    // Texts are relative to the test folder unless they start with "/" or
    // are empty; "@" stands for the test folder itself, "|" for a NUL.
    QTest::addColumn<QString>("backupText");
    QTest::addColumn<QString>("mirrorText");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<bool>("otherCopied");
    QTest::addColumn<bool>("lockHeld");  // the test holds the backup folder's run lock

    const auto row = [](const char* name, const char* backup, const char* mirror, MirrorRefusal refusal, bool other,
                        bool lockHeld = false) {
        QTest::newRow(name) << backup << mirror << int(refusal) << other << lockHeld;
    };
    row("empty mirror text", "@/respaldo", "", MirrorRefusal::EmptyDestination, true);
    row("relative mirror text", "@/respaldo", "espejo", MirrorRefusal::RelativeDestination, true);
    row("mirror is the backup folder", "@/respaldo", "@/respaldo", MirrorRefusal::DestinationIsSource, true);
    row("mirror is the backup folder, other spelling", "@/respaldo", "@/otro/../respaldo/",
        MirrorRefusal::DestinationIsSource, true);
    row("mirror is the backup folder through a link", "@/respaldo", "@/enlace-al-respaldo",
        MirrorRefusal::DestinationIsSource, true);
    row("mirror inside the backup folder", "@/respaldo", "@/respaldo/sub/espejo",
        MirrorRefusal::DestinationInsideSource, true);
    row("mirror inside, through a link", "@/respaldo", "@/enlace-al-respaldo/nuevo",
        MirrorRefusal::DestinationInsideSource, true);
#ifdef _WIN32
    // Names that differ only in capitals are one name on Windows.
    row("mirror is the backup folder, other capitals", "@/respaldo", "@\\RESPALDO", MirrorRefusal::DestinationIsSource,
        true);
    row("mirror inside, other capitals", "@/respaldo", "@\\Respaldo\\sub\\espejo",
        MirrorRefusal::DestinationInsideSource, true);
#endif
    row("mirror is a file", "@/respaldo", "@/respaldo.txt", MirrorRefusal::DestinationNotFolder, true);
    row("mirror on a missing drive", "@/respaldo", "@/no-montada/espejo", MirrorRefusal::DestinationParentMissing,
        true);
    // The system would read a text only up to a NUL.
    row("NUL in the mirror text", "@/respaldo", "@/espejo|/../fuera", MirrorRefusal::ControlInDestination, true);
    row("line break in the mirror text", "@/respaldo", "@/esp\nejo", MirrorRefusal::ControlInDestination, true);
    row("NUL in the backup text", "@/respaldo|/../otro", "@/espejo", MirrorRefusal::ControlInSource, false);
    row("tab in the backup text", "@/respaldo\t", "@/espejo", MirrorRefusal::ControlInSource, false);
    row("empty backup text", "", "@/espejo", MirrorRefusal::EmptySource, false);
    row("relative backup text", "respaldo", "@/espejo", MirrorRefusal::RelativeSource, false);
    row("missing backup folder", "@/no-existe", "@/espejo", MirrorRefusal::SourceMissing, false);
    row("backup folder holding ct.exe", "@/proyect.exe", "@/espejo", MirrorRefusal::ProtectedSource, false);
    row("CT.EXE in capitals is copied", "@/PROYECT.EXE", "@/espejo", MirrorRefusal::None, true);
    // Every mirror is refused, and the leftover of a killed backup is not
    // cleared either: it may be the other run's, and the folder is theirs.
    row("another run holds the backup folder", "@/ocupado", "@/espejo-viejo", MirrorRefusal::RunInProgress, false,
        true);
}

void tst_MirrorCopy::refusals()
{
    QFETCH(QString, backupText);
    QFETCH(QString, mirrorText);
    QFETCH(int, refusal);
    QFETCH(bool, otherCopied);
    QFETCH(bool, lockHeld);

    const auto resolve = [&](QString text) {
        return text.replace("@", QString::fromStdString(utf8(m_root))).replace(u'|', QChar(0)).toStdString();
    };
    writeFile(m_source / "a.zip", "archivo a");
    writeFile(m_source / "sub" / "b.zip", "archivo b");
    writeFile(m_root / "respaldo.txt", "no es carpeta");
    if (!testsupport::makeLink(utf8(m_source), utf8(m_root / "enlace-al-respaldo"), true)
        && mirrorText.contains("enlace"))
        QSKIP(kNoLinks);
    fs::create_directories(m_root / "otro");
    for (const char* name : {"proyect.exe", "PROYECT.EXE", "ocupado"}) {
        writeFile(m_root / name / "a.zip", "archivo a");
        writeFile(m_root / name / "sub" / "b.zip", "archivo b");
    }
    writeFile(m_root / "ocupado" / ".a.zip.partial-abc123", "resto");
    writeFile(m_root / "espejo-viejo" / "a.zip", "versión anterior");
    // The lock file an earlier run left: a run that copies the other mirror
    // writes who it is into it, which is no harm.
    writeFile(m_source / salvenda::platform::RunLock::fileName(), "proceso 1 en otro equipo\n");
    const auto lockFilesBlank = [](std::map<std::string, std::string> tree) {
        for (auto& [path, text] : tree) {
            if (salvenda::platform::isRunLockName(utf8(testsupport::pathOf(path).filename())))
                text = "lock file";
        }
        return tree;
    };
    salvenda::platform::RunLock otherRun;
    if (lockHeld)
        QCOMPARE(otherRun.acquire(resolve(backupText)), salvenda::platform::RunLock::State::Held);
    const auto before = lockFilesBlank(describeTree(m_root));

    const fs::path good = m_root / "bueno";
    MirrorCopyJob job(resolve(backupText), {resolve(mirrorText), utf8(good)});
    const std::vector<MirrorOutcome> outcomes = job.run();

    QCOMPARE(int(outcomes[0].result.refusal), refusal);
    if (refusal != int(MirrorRefusal::None)) {
        QCOMPARE(outcomes[0].result.code(), MirrorCopyResult::kRefusedCode + refusal);
        // Nothing was touched: every entry is as it was, nothing was added.
        auto after = lockFilesBlank(describeTree(m_root));
        for (auto it = after.begin(); it != after.end();)
            it = it->first.rfind("bueno", 0) == 0 ? after.erase(it) : std::next(it);
        QCOMPARE(after, before);
    }
    if (refusal == int(MirrorRefusal::RunInProgress)) {
        for (const MirrorOutcome& outcome : outcomes) {
            QCOMPARE(outcome.result.refusal, MirrorRefusal::RunInProgress);
            QVERIFY2(outcome.result.runHolder.find(std::to_string(QCoreApplication::applicationPid()))
                         != std::string::npos,
                     outcome.result.runHolder.c_str());
            QCOMPARE(fs::path(outcome.result.runLockFile), fs::path(otherRun.path()));
        }
    }
    QCOMPARE(outcomes[1].result.ok(), otherCopied);
    if (otherCopied) {
        QCOMPARE(readFile(good / "a.zip"), std::string("archivo a"));
        QCOMPARE(readFile(good / "sub" / "b.zip"), std::string("archivo b"));
    } else {
        QVERIFY(!fs::exists(good));
    }
}

void tst_MirrorCopy::unwritableMirrorIsListedAndOtherCopied()
{
#ifdef _WIN32
    // Windows refuses by sharing, not by a mode, and a folder held without
    // sharing still takes new files: the form here is a backup file that
    // another program holds, listed in each mirror, the others copied.
    writeFile(m_source / "a.zip", "archivo a");
    writeFile(m_source / "sub" / "b.zip", "archivo b");
    writeFile(m_source / "secreto.zip", "retenido por otro programa");
    const fs::path first = m_root / "espejo1";
    const fs::path second = m_root / "espejo2";
    testsupport::HeldFile held(utf8(m_source / "secreto.zip"));
    QVERIFY(held.held());
    MirrorCopyJob job(utf8(m_source), {utf8(first), utf8(second)});
    const std::vector<MirrorOutcome> outcomes = job.run();
    held.release();
    const std::string busy = conditionName(Condition::Busy);
    for (const MirrorOutcome& outcome : outcomes) {
        QCOMPARE(outcome.result.code(), MirrorCopyResult::kFailedCode);
        QCOMPARE(failuresText(outcome.result),
                 "secreto.zip kind " + std::to_string(int(FailureKind::CopyFile)) + " " + busy + "; ");
    }
    for (const fs::path& mirror : {first, second}) {
        QCOMPARE(readFile(mirror / "a.zip"), std::string("archivo a"));
        QCOMPARE(readFile(mirror / "sub" / "b.zip"), std::string("archivo b"));
        QVERIFY(!fs::exists(mirror / "secreto.zip"));
    }
#else
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run the copy as an unprivileged user");
    writeFile(m_source / "a.zip", "archivo a");
    writeFile(m_source / "sub" / "b.zip", "archivo b");
    writeFile(m_source / "secreto.zip", "sólo root");
    fs::permissions(m_source / "secreto.zip", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path locked = m_root / "cerrado";
    const fs::path open = m_root / "abierto";
    fs::create_directories(locked);  // root's, 0755: nobody cannot write
    fs::create_directories(open);
    fs::permissions(open, fs::perms::all);

    const testsupport::ChildResult child = testsupport::runAsNobody([&] {
        MirrorCopyJob job(m_source.string(), {locked.string(), open.string()});
        const auto outcomes = job.run();
        std::string report;
        for (const MirrorOutcome& outcome : outcomes) {
            report += std::to_string(outcome.result.code()) + ":";
            std::vector<std::string> failures;
            for (const CopyFailure& failure : outcome.result.failures)
                failures.push_back(failure.path + "=" + conditionName(failure.error.condition()) + ",");
            std::sort(failures.begin(), failures.end());
            for (const std::string& failure : failures)
                report += failure;
            report += ";";
        }
        return report;
    });
    QVERIFY2(child.ran, child.failure.c_str());
    // The locked mirror lists every entry with the system's reason; the open
    // one lists only the file nobody may read.
    const std::string permission = conditionName(Condition::AccessDenied);
    QCOMPARE(QString::fromStdString(child.report),
             QString::fromStdString("1:a.zip=" + permission + ",secreto.zip=" + permission + ",sub=" + permission
                                    + ",;1:secreto.zip=" + permission + ",;"));
    QVERIFY(fs::is_empty(locked));
    QCOMPARE(readFile(open / "a.zip"), std::string("archivo a"));
    QCOMPARE(readFile(open / "sub" / "b.zip"), std::string("archivo b"));
    QVERIFY(!fs::exists(open / "secreto.zip"));
#endif
}

void tst_MirrorCopy::fullMirrorKeepsOldFiles()
{
    // A mirror on another file system (a small tmpfs) also takes the copy
    // by plain reads and writes, since the in-kernel copy stays within one.
    const fs::path mirror = m_root / "lleno";
    fs::create_directories(mirror);
    const SmallFileSystem small(mirror);
    if (!small.mounted())
        QSKIP(qPrintable("cannot mount a small tmpfs here (needs root): " + QString::fromStdString(small.refusal())));

    writeFile(m_source / "grande.zip", bigContent('N', std::size_t(2) << 20));
    writeFile(m_source / u8"pequeño.zip", "pequeño");
    writeFile(mirror / "grande.zip", "versión anterior");

    MirrorCopyResult result;
    CopiaTodo(::salvenda::backup::sourcePattern(utf8(m_source)), utf8(mirror), {}, &result);

    QCOMPARE(result.failures.size(), std::size_t(1));
    QCOMPARE(result.failures[0].path, std::string("grande.zip"));
    QCOMPARE(result.failures[0].step, salvenda::platform::CopyStep::Transfer);
    QCOMPARE(result.failures[0].error.condition(), Condition::NoSpace);
    QCOMPARE(readFile(mirror / "grande.zip"), std::string("versión anterior"));
    QCOMPARE(readFile(mirror / u8"pequeño.zip"), std::string("pequeño"));
    for (const auto& entry : fs::directory_iterator(mirror))
        QVERIFY2(!salvenda::platform::ReplaceFile::isLeftoverName(utf8(entry.path().filename())),
                 "a temporary file was left behind");
}

void tst_MirrorCopy::killedCopyLeavesOldOrNewFiles()
{
    const fs::path mirror = m_root / "espejo";
    for (const char* name : {"uno.zip", "dos.zip", "tres.zip"}) {
        writeFile(m_source / name, bigContent('N'));
        writeFile(mirror / name, bigContent('O', std::size_t(3) << 20));
    }
    // The copy runs in a process of its own, killed as the system kills one.
    testsupport::Child child;
    QCOMPARE(
        child.start("copyUntilKilled", {QString::fromStdString(utf8(m_source)), QString::fromStdString(utf8(mirror))}),
        QByteArray("k"));
    QVERIFY(child.kill());

    const MirrorState state = examineMirror(mirror);
    QVERIFY2(state.partial.empty(), ("partial file in the mirror: " + state.partial).c_str());
    const int newFiles = state.newFiles, oldFiles = state.oldFiles, leftovers = state.leftovers;
    QCOMPARE(newFiles + oldFiles, 3);
    QVERIFY(oldFiles >= 2);
    QVERIFY(leftovers >= 1);

    // The next copy finishes the job and clears the leftover.
    MirrorCopyResult result;
    CopiaTodo(::salvenda::backup::sourcePattern(utf8(m_source)), utf8(mirror), {}, &result);
    QVERIFY2(result.ok(), failuresText(result).c_str());
    QCOMPARE(describeTree(mirror), describeTree(m_source));
}

void tst_MirrorCopy::cancelledCopyLeavesOldOrNewFiles()
{
    const fs::path first = m_root / "espejo1";
    const fs::path second = m_root / "espejo2";
    for (const char* name : {"uno.zip", "dos.zip", "tres.zip"}) {
        writeFile(m_source / name, bigContent('N'));
        writeFile(first / name, bigContent('O', std::size_t(3) << 20));
    }
    MirrorCopyJob job(utf8(m_source), {utf8(first), utf8(second)});
    job.threads = 1;
    job.onProgress = [&](const MirrorJobProgress& progress) {
        if (progress.copy.bytesDone > progress.copy.bytesTotal / 2)
            job.cancel();
    };
    const auto outcomes = job.run();

    QVERIFY(outcomes[0].result.cancelled);
    QVERIFY(outcomes[1].result.cancelled);
    QVERIFY(!outcomes[1].started);
    QVERIFY(!fs::exists(second));
    const MirrorState state = examineMirror(first);
    QVERIFY2(state.partial.empty(), ("partial file in the mirror: " + state.partial).c_str());
    QCOMPARE(state.leftovers, 0);  // a cancel leaves no temporary file either
    const int newFiles = state.newFiles, oldFiles = state.oldFiles;
    QCOMPARE(newFiles + oldFiles, 3);
    QVERIFY(oldFiles >= 2);
}

void tst_MirrorCopy::specialFilesAreSkipped_data()
{
    // `kind` is put in the place of "b.zip": before the copy starts (the
    // walk meets it) or once the copy is about to open that file (the walk
    // saw a file). `cancel` presses Cancel at that moment.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("beforeWalk");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("pipe in the backup folder") << "pipe" << true << false;
    QTest::newRow("file turned into a pipe during the copy") << "pipe" << false << false;
    QTest::newRow("file turned into a pipe, then cancelled") << "pipe" << false << true;
    QTest::newRow("file turned into a socket during the copy") << "socket" << false << false;
}

void tst_MirrorCopy::specialFilesAreSkipped()
{
#ifdef _WIN32
    QSKIP("Windows keeps pipes and sockets out of folders: no file can turn into one");
#else
    QFETCH(QString, kind);
    QFETCH(bool, beforeWalk);
    QFETCH(bool, cancel);
    for (const char* name : {"a.zip", "b.zip", "c.zip", "sub/d.zip"})
        writeFile(m_source / name, std::string("archivo ") + name);
    const fs::path mirror = m_root / "espejo";
    writeFile(mirror / "b.zip", "versión anterior");
    const fs::path special = m_source / "b.zip";
    if (beforeWalk)
        makeSpecial(special, kind);

    std::atomic<bool> cancelFlag {false};
    MirrorCopyHooks hooks;
    hooks.cancel = &cancelFlag;
    bool swapped = beforeWalk;
    hooks.progress = [&](const CopyProgress& progress) {
        if (!swapped && progress.currentFile == "b.zip") {
            swapped = true;
            makeSpecial(special, kind);
            if (cancel)
                cancelFlag = true;
        }
    };
    const std::optional<MirrorCopyResult> ended = endsWithoutWaiting(
        [&] {
            MirrorCopyResult result;
            CopiaTodo(::salvenda::backup::sourcePattern(m_source.string()), mirror.string(), hooks, &result);
            return result;
        },
        special);
    QVERIFY2(ended, "the copy waited on the special file and could not be stopped");
    const MirrorCopyResult& result = *ended;

    QVERIFY2(swapped, "the copy never came to b.zip");
    QCOMPARE(result.failures.size(), std::size_t(1));
    QCOMPARE(result.failures[0].path, std::string("b.zip"));
    QCOMPARE(result.failures[0].kind, FailureKind::Unsupported);
    QCOMPARE(result.cancelled, cancel);
    // The mirror keeps its own file of that name; the special file is
    // neither copied nor touched.
    QCOMPARE(readFile(mirror / "b.zip"), std::string("versión anterior"));
    QVERIFY(!fs::is_regular_file(fs::symlink_status(special)));
    for (const auto& entry : fs::recursive_directory_iterator(mirror))
        QVERIFY2(!salvenda::platform::ReplaceFile::isLeftoverName(entry.path().filename().string()),
                 "a temporary file was left behind");
    for (const char* name : {"c.zip", "sub/d.zip"}) {
        if (cancel)
            QVERIFY2(!fs::exists(mirror / name), name);  // the copy stopped at b.zip
        else
            QCOMPARE(readFile(mirror / name), std::string("archivo ") + name);
    }
    // The file before it is whole, or was abandoned with the cancel.
    if (!cancel || fs::exists(mirror / "a.zip"))
        QCOMPARE(readFile(mirror / "a.zip"), std::string("archivo a.zip"));
#endif
}

void tst_MirrorCopy::leftoversOfKilledRunsAreClearedNotCopied()
{
    writeFile(m_source / "a.zip", "archivo a");
    writeFile(m_source / "sub" / "b.zip", "archivo b");
    // Left by a killed backup, in the backup folder and below it.
    writeFile(m_source / ".a.zip.partial-abc123", "resto");
    writeFile(m_source / "sub" / ".b.zip.partial-XYZ789", "resto");
    // A lock file that no run holds any more, and (where a folder can hold
    // one) a pipe that only looks like a leftover.
    writeFile(m_source / salvenda::platform::RunLock::fileName(), "proceso 1");
#ifndef _WIN32
    QCOMPARE(::mkfifo((m_source / ".tubo.partial-abc123").c_str(), 0644), 0);
#endif
    // A backup that is writing right now.
    salvenda::platform::ReplaceFile live;
    QVERIFY(!live.create(utf8(m_source / "c.zip")));
    const std::string halfWritten = "a medio escribir";
    QVERIFY(!live.write(reinterpret_cast<const std::byte*>(halfWritten.data()), halfWritten.size()));

    // A mirror filled by an earlier copy that carried such leftovers along,
    // and a writer at work in it.
    const fs::path first = m_root / "espejo1";
    const fs::path second = m_root / "espejo2";
    writeFile(first / ".a.zip.partial-abc123", "resto copiado");
    writeFile(first / "sub" / ".viejo.zip.partial-qwe456", "resto copiado");
    salvenda::platform::ReplaceFile liveInMirror;
    QVERIFY(!liveInMirror.create(utf8(first / "e.zip")));

    MirrorCopyJob job(utf8(m_source), {utf8(first), utf8(second)});
    const std::optional<std::vector<MirrorOutcome>> outcomes =
        endsWithoutWaiting([&] { return job.run(); }, m_source / ".tubo.partial-abc123");
    QVERIFY2(outcomes, "the copy waited on the pipe");

    const fs::path liveName = testsupport::pathOf(live.temporaryPath()).filename();
    const fs::path liveInMirrorName = testsupport::pathOf(liveInMirror.temporaryPath()).filename();
    for (const fs::path& mirror : {first, second}) {
        QCOMPARE(readFile(mirror / "a.zip"), std::string("archivo a"));
        QCOMPARE(readFile(mirror / "sub" / "b.zip"), std::string("archivo b"));
        std::vector<std::string> ours;
        for (const auto& entry : fs::recursive_directory_iterator(mirror)) {
            const std::string name = utf8(entry.path().filename());
            if (salvenda::platform::ReplaceFile::isLeftoverName(name) || salvenda::platform::isRunLockName(name))
                ours.push_back(utf8(fs::relative(entry.path(), mirror)));
        }
        // Only the live writer's file of the mirror itself.
        QCOMPARE(ours,
                 mirror == first ? std::vector<std::string> {utf8(liveInMirrorName)} : std::vector<std::string> {});
    }
    QVERIFY(!fs::exists(m_source / ".a.zip.partial-abc123"));
    QVERIFY(!fs::exists(m_source / "sub" / ".b.zip.partial-XYZ789"));
    QCOMPARE(readFile(m_source / liveName), halfWritten);
#ifndef _WIN32
    QVERIFY(fs::is_fifo(m_source / ".tubo.partial-abc123"));
#endif
    QVERIFY(fs::exists(m_source / salvenda::platform::RunLock::fileName()));
    QCOMPARE(readFile(m_source / "a.zip"), std::string("archivo a"));
    // Nothing of it is a failure of the copy.
    for (const MirrorOutcome& outcome : *outcomes)
        QVERIFY2(outcome.result.ok(), failuresText(outcome.result).c_str());
}

void tst_MirrorCopy::readOnlyBackupFolderIsCopiedUnlocked()
{
#ifdef _WIN32
    // A folder's attributes refuse no new file on Windows; what leaves a
    // backup folder without its lock there is another program holding the
    // lock file without sharing it. The copy goes on unlocked.
    writeFile(m_source / "a.zip", "archivo a");
    writeFile(m_source / "sub" / "b.zip", "archivo b");
    writeFile(m_source / salvenda::platform::RunLock::fileName(), "");
    const fs::path mirror = m_root / "espejo";
    testsupport::HeldFile held(utf8(m_source / salvenda::platform::RunLock::fileName()));
    QVERIFY(held.held());
    MirrorCopyJob job(utf8(m_source), {utf8(mirror)});
    const std::vector<MirrorOutcome> outcomes = job.run();
    held.release();
    QCOMPARE(QString::number(outcomes[0].result.code()) + ":"
                 + QString::fromStdString(failuresText(outcomes[0].result)),
             QString("0:"));
    QCOMPARE(readFile(mirror / "a.zip"), std::string("archivo a"));
    QCOMPARE(readFile(mirror / "sub" / "b.zip"), std::string("archivo b"));
    QVERIFY(!fs::exists(mirror / salvenda::platform::RunLock::fileName()));
#else
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run the copy as an unprivileged user");
    // Root's backup folder, which nobody may read but not write: no lock file
    // can be made there, and a killed backup's leftover cannot be removed.
    writeFile(m_source / "a.zip", "archivo a");
    writeFile(m_source / "sub" / "b.zip", "archivo b");
    writeFile(m_source / ".a.zip.partial-abc123", "resto");
    const fs::path mirror = m_root / "espejo";
    fs::create_directories(mirror);
    fs::permissions(mirror, fs::perms::all);

    const testsupport::ChildResult child = testsupport::runAsNobody([&] {
        MirrorCopyJob job(m_source.string(), {mirror.string()});
        const std::vector<MirrorOutcome> outcomes = job.run();
        return std::to_string(outcomes[0].result.code()) + ":" + failuresText(outcomes[0].result);
    });
    QVERIFY2(child.ran, child.failure.c_str());
    QCOMPARE(QString::fromStdString(child.report), QString("0:"));
    QCOMPARE(readFile(mirror / "a.zip"), std::string("archivo a"));
    QCOMPARE(readFile(mirror / "sub" / "b.zip"), std::string("archivo b"));
    QVERIFY(!fs::exists(mirror / ".a.zip.partial-abc123"));
    QVERIFY(!fs::exists(m_source / salvenda::platform::RunLock::fileName()));
    QVERIFY(!fs::exists(mirror / salvenda::platform::RunLock::fileName()));
    QVERIFY(fs::exists(m_source / ".a.zip.partial-abc123"));
#endif
}

void tst_MirrorCopy::damagedArchiveLeavesTheMirrorsCopies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("labelled");  // our archive (or version), or another program's ZIP file
    QTest::addColumn<bool>("version");  // labelled as a version
    QTest::addColumn<QString>("damage");  // data: one byte of an entry's data; cut: the end records cut off
    QTest::addColumn<bool>("justWritten");  // written and read back by this same run
    QTest::addColumn<bool>("copied");

    QTest::newRow("ours, a byte of data changed") << "uno.zip" << true << false << "data" << false << false;
    QTest::newRow("a version, a byte of data changed") << "uno.zip" << true << true << "data" << false << false;
    QTest::newRow("ours, named in capitals") << "UNO.ZIP" << true << false << "data" << false << false;
    // No label left to read: the mirror's copy is ours, and is kept.
    QTest::newRow("ours, end records cut off") << "uno.zip" << true << false << "cut" << false << false;
    // Read back by the writer a moment ago: not read a second time.
    QTest::newRow("ours, just written by the run") << "uno.zip" << true << false << "data" << true << true;
    // Neither ours nor a ZIP by name: copied as they are, as before.
    QTest::newRow("another program's ZIP") << "uno.zip" << false << false << "data" << false << true;
    QTest::newRow("not named as a ZIP") << "uno.dat" << true << false << "data" << false << true;
}

// Bit rot in a kept archive (its headers sound, its time changed with it)
// must not spread to the mirrors: the good copies there stay, the account
// names the archive, and a sound archive beside it is copied as ever.
void tst_MirrorCopy::damagedArchiveLeavesTheMirrorsCopies()
{
    QFETCH(QString, name);
    QFETCH(bool, labelled);
    QFETCH(bool, version);
    QFETCH(QString, damage);
    QFETCH(bool, justWritten);
    QFETCH(bool, copied);

    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "línea " + std::to_string(i * 7919 % 10007) + " de los datos\n";
    writeFile(m_root / "datos" / "a.txt", text);
    writeFile(m_root / "datos" / "b.txt", text.substr(0, 5000));
    const fs::path damaged = m_source / name.toStdString();
    const fs::path sound = m_source / "dos.zip";
    QVERIFY(version ? packWithComment(m_root / "datos", damaged, versionComment())
                    : packArchive(m_root / "datos", damaged, labelled));
    QVERIFY(packArchive(m_root / "datos", sound, true));
    const std::string good = readFile(damaged);
    const std::string goodSound = readFile(sound);
    const fs::path first = m_root / "espejo1";
    const fs::path second = m_root / "espejo2";
    for (const fs::path& mirror : {first, second}) {
        writeFile(mirror / damaged.filename(), good);
        setTime(mirror / damaged.filename(), 1500000000);
        writeFile(mirror / "dos.zip", "versión anterior");
    }
    if (damage == "data") {
        QVERIFY(testsupport::flipDataByte(utf8(damaged)));
    } else {
        writeFile(damaged, good.substr(0, good.size() - 30));
    }
    setTime(damaged, 1600000000);
    const std::string bad = readFile(damaged);
    QVERIFY(bad != good);

    MirrorCopyJob job(utf8(m_source), {utf8(first), utf8(second)});
    if (justWritten)
        job.checkedArchives = {utf8(damaged)};
    std::vector<std::string> told;
    job.onFailure = [&](int mirror, const CopyFailure& failure) {
        told.push_back(std::to_string(mirror) + " " + failure.path);
    };
    const std::vector<MirrorOutcome> outcomes = job.run();

    QCOMPARE(outcomes.size(), std::size_t(2));
    for (const fs::path& mirror : {first, second}) {
        QCOMPARE(readFile(mirror / damaged.filename()) == bad, copied);
        QCOMPARE(readFile(mirror / damaged.filename()) == good, !copied);
        QCOMPARE(readFile(mirror / "dos.zip"), goodSound);
    }
    for (const MirrorOutcome& outcome : outcomes) {
        const MirrorCopyResult& result = outcome.result;
        if (copied) {
            QVERIFY2(result.ok(), failuresText(result).c_str());
            QCOMPARE(result.filesCopied, std::uint64_t(2));
            continue;
        }
        QCOMPARE(result.failures.size(), std::size_t(1));
        const CopyFailure& failure = result.failures[0];
        QCOMPARE(failure.kind, FailureKind::DamagedArchive);
        QCOMPARE(failure.path, name.toStdString());
        QVERIFY(failure.damage.has_value());
        if (damage == "data")
            QVERIFY2(failure.damage->entry.ends_with("a.txt"), failure.damage->entry.c_str());
        else
            QCOMPARE(failure.damage->kind, ArchiveFaultKind::CentralDirectory);
        QCOMPARE(result.filesCopied, std::uint64_t(1));
    }
    if (!copied)
        QCOMPARE(told, (std::vector<std::string> {"0 " + name.toStdString(), "1 " + name.toStdString()}));
}

void tst_MirrorCopy::keepOneVersion()
{
    writeFile(m_root / "datos" / "carta.txt", "querida Ana");
    QVERIFY(packArchive(m_root / "datos", m_source / "home-ana.zip", true));
    QVERIFY(packWithComment(m_root / "datos", m_source / kKeptDate / "home-ana.zip", versionComment()));
}

void tst_MirrorCopy::prunedVersionsLeaveTheMirror_data()
{
    QTest::addColumn<QString>("path");  // the file in the mirror
    // version, archive (our label), zip (no comment), cut (a version cut short)
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("beside");  // a user's file put in the mirror too
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("gone");  // the folder that goes with it

    const QString pruned = QString::fromStdString(kPrunedDate.generic_string());
    const QString kept = QString::fromStdString(kKeptDate.generic_string());
    QTest::newRow("pruned version") << pruned + "/home-ana.zip"
                                    << "version"
                                    << "" << true << pruned;
    QTest::newRow("pruned version in a drive subfolder") << pruned + "/C/Users-ana.zip"
                                                         << "version"
                                                         << "" << true << pruned;
    QTest::newRow("dated folder holding a user's file") << pruned + "/home-ana.zip"
                                                        << "version" << pruned + "/nota.txt" << true << "";
    QTest::newRow("drive subfolder emptied, dated folder holding a user's file")
        << pruned + "/C/Users-ana.zip"
        << "version" << pruned + "/nota.txt" << true << pruned + "/C";
    QTest::newRow("version the backup folder keeps") << kept + "/home-ana.zip"
                                                     << "version"
                                                     << "" << false << "";
    QTest::newRow("another version beside a pruned one") << pruned + "/home-ana.zip"
                                                         << "version" << kept + "/otra.zip" << true << pruned;
    // Not a version of ours by its comment, its name or its place.
    QTest::newRow("an archive, not a version") << pruned + "/home-ana.zip"
                                               << "archive"
                                               << "" << false << "";
    QTest::newRow("another program's ZIP") << pruned + "/home-ana.zip"
                                           << "zip"
                                           << "" << false << "";
    QTest::newRow("label cut off") << pruned + "/home-ana.zip"
                                   << "cut"
                                   << "" << false << "";
    QTest::newRow("not named as a ZIP") << pruned + "/home-ana.txt"
                                        << "version"
                                        << "" << false << "";
    QTest::newRow("outside versiones") << "otras/2026-12-01 21.30/home-ana.zip"
                                       << "version"
                                       << "" << false << "";
    QTest::newRow("beside versiones") << "ana.zip"
                                      << "version"
                                      << "" << false << "";
}

// The mirror drops the versions that the backup folder pruned, and the dated
// folders they leave empty; nothing else of the mirror goes.
void tst_MirrorCopy::prunedVersionsLeaveTheMirror()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    QFETCH(QString, beside);
    QFETCH(bool, removed);
    QFETCH(QString, gone);

    keepOneVersion();
    const fs::path mirror = m_root / "espejo";
    const fs::path file = mirror / path.toStdString();
    const std::string comment = kind == "version"   ? versionComment()
                                : kind == "archive" ? archiveLabelText("/home/ana/Documentos")
                                : kind == "cut"     ? versionComment()
                                                    : std::string();
    QVERIFY(packWithComment(m_root / "datos", file, comment));
    if (kind == "cut") {
        const std::string whole = readFile(file);
        writeFile(file, whole.substr(0, whole.size() - 30));
    }
    if (beside.endsWith(".zip"))
        QVERIFY(packWithComment(m_root / "datos", mirror / beside.toStdString(), versionComment()));
    else if (!beside.isEmpty())
        writeFile(mirror / beside.toStdString(), "una nota");
    const std::string content = readFile(file);

    MirrorCopyResult result = copyFolderContent(utf8(m_source), utf8(mirror));

    QVERIFY2(result.ok(), failuresText(result).c_str());
    std::vector<std::string> expected;
    if (removed)
        expected.push_back(path.toStdString());
    if (beside.startsWith(QString::fromStdString(kKeptDate.generic_string())))
        expected.push_back(beside.toStdString());
    std::sort(result.versionsRemoved.begin(), result.versionsRemoved.end());
    QCOMPARE(result.versionsRemoved, expected);
    if (!removed && path.startsWith(QString::fromStdString(kKeptDate.generic_string())))
        QCOMPARE(readFile(file), readFile(m_source / kKeptDate / "home-ana.zip"));
    else if (!removed)
        QCOMPARE(readFile(file), content);
    QCOMPARE(fs::exists(file), !removed);
    if (!gone.isEmpty()) {
        const fs::path folder = mirror / gone.toStdString();
        QVERIFY(!fs::exists(folder));
        QVERIFY(fs::is_directory(folder.parent_path()));
    }
    if (!beside.isEmpty())
        QCOMPARE(fs::exists(mirror / beside.toStdString()), expected.back() != beside.toStdString());
    // A removal that leaves nothing else makes the mirror the backup's copy
    // again, folder times included.
    if (gone.toStdString() == kPrunedDate.generic_string())
        QCOMPARE(describeTree(mirror), describeTree(m_source));
}

void tst_MirrorCopy::prunedVersionsStayUnlessTheCopyWentThrough_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("removed");
    // The older version that pruning may have given the pruned one's
    // entries is not whole in the mirror: the pruned one stays.
    QTest::newRow("kept version not copied") << "kept in the way" << false;
    QTest::newRow("cancelled during the copy") << "cancel" << false;
    // A new, empty backup disk prunes nothing in the mirrors.
    QTest::newRow("no versions in the backup folder") << "no versions" << false;
    // A failure outside the versions does not hold them back.
    QTest::newRow("archive not copied") << "archive in the way" << true;
}

void tst_MirrorCopy::prunedVersionsStayUnlessTheCopyWentThrough()
{
    QFETCH(QString, situation);
    QFETCH(bool, removed);

    keepOneVersion();
    const fs::path mirror = m_root / "espejo";
    const fs::path pruned = mirror / kPrunedDate / "home-ana.zip";
    QVERIFY(packWithComment(m_root / "datos", pruned, versionComment()));
    if (situation == "kept in the way")
        fs::create_directories(mirror / kKeptDate / "home-ana.zip");
    else if (situation == "archive in the way")
        fs::create_directories(mirror / "home-ana.zip");
    else if (situation == "no versions")
        fs::remove_all(m_source / "versiones");
    std::atomic<bool> cancel {false};
    MirrorCopyHooks hooks;
    hooks.cancel = &cancel;
    if (situation == "cancel")
        hooks.progress = [&](const CopyProgress& progress) { cancel = progress.bytesDone > 0; };

    const MirrorCopyResult result = copyFolderContent(utf8(m_source), utf8(mirror), hooks);

    QCOMPARE(result.cancelled, situation == "cancel");
    QCOMPARE(result.failures.size(), std::size_t(situation.endsWith("in the way")));
    QCOMPARE(fs::exists(pruned), !removed);
    QCOMPARE(result.versionsRemoved.size(), std::size_t(removed));
}

// A removal the system refuses is listed with its reason; the version and
// its folder stay, and the rest of the copy is done.
void tst_MirrorCopy::refusedRemovalIsListed()
{
    keepOneVersion();
    const fs::path mirror = m_root / "espejo";
    const fs::path pruned = mirror / kPrunedDate / "home-ana.zip";
    QVERIFY(packWithComment(m_root / "datos", pruned, versionComment()));
#ifdef _WIN32
    // A read-only file is not removed on Windows, whoever asks.
    fs::permissions(pruned, fs::perms::owner_read);
    const MirrorCopyResult result = copyFolderContent(utf8(m_source), utf8(mirror));
    fs::permissions(pruned, fs::perms::owner_all);
    const std::string report = failuresText(result) + std::to_string(result.versionsRemoved.size());
#else
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run the copy as an unprivileged user");
    // The mirror is nobody's, the pruned version's dated folder root's.
    for (const fs::path& folder : {mirror, mirror / "versiones"})
        QCOMPARE(::chown(folder.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
    const testsupport::ChildResult child = testsupport::runAsNobody([&] {
        const MirrorCopyResult result = copyFolderContent(m_source.string(), mirror.string());
        return failuresText(result) + std::to_string(result.versionsRemoved.size());
    });
    QVERIFY2(child.ran, child.failure.c_str());
    const std::string report = child.report;
#endif
    QCOMPARE(QString::fromStdString(report),
             QString::fromStdString(utf8(kPrunedDate.generic_u8string()) + "/home-ana.zip kind "
                                    + std::to_string(int(FailureKind::RemoveVersion)) + " "
                                    + conditionName(Condition::AccessDenied) + "; 0"));
    QVERIFY(fs::exists(pruned));
    QCOMPARE(readFile(mirror / kKeptDate / "home-ana.zip"), readFile(m_source / kKeptDate / "home-ana.zip"));
    QCOMPARE(readFile(mirror / "home-ana.zip"), readFile(m_source / "home-ana.zip"));
}

// The backup folder may lie inside a mirror, even inside its versions: its
// own versions are not the mirror's to prune.
void tst_MirrorCopy::backupFolderInsideTheMirrorsVersionsIsLeftAlone()
{
    const fs::path mirror = m_root / "espejo";
    m_source = mirror / "versiones" / "respaldo";
    keepOneVersion();

    const MirrorCopyResult result = copyFolderContent(utf8(m_source), utf8(mirror));

    QVERIFY2(result.ok(), failuresText(result).c_str());
    QVERIFY(fs::exists(m_source / kKeptDate / "home-ana.zip"));
    QVERIFY(result.versionsRemoved.empty());
}

SALVENDA_TEST_MAIN_WITH_CHILDREN(tst_MirrorCopy, {{"copyUntilKilled", copyUntilKilled}})
#include "tst_mirrorcopy.moc"
