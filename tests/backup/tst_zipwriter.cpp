// The built-in ZIP writer, checked against the archive readers other people
// use: every archive made here must pass unzip -t, 7zz t, Python's zipfile
// and bsdtar, and unzip must give back the same bytes, names, times and
// permissions. Failures are caused on purpose: unreadable files, an
// unwritable target, a full disk (a write seam), cancel and SIGKILL.

#include "backup/archivecheck.h"
#include "backup/archivereader.h"
#include "backup/archiveindex.h"
#include "backup/deflatepiece.h"
#include "backup/zipformat.h"
#include "backup/zipwriter.h"
#include "platform/fileaccess.h"
#include "support/archivereaders.h"
#include "support/asuser.h"
#include "support/childprocess.h"
#include "support/conditions.h"
#include "support/nodes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>
#include <libdeflate.h>
#include <zlib.h>

#include <sys/stat.h>
#ifdef _WIN32
#include "support/hostprograms.h"

#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

using namespace salvenda::backup;
using salvenda::platform::conditionName;
using salvenda::platform::SystemError;
using Condition = SystemError::Condition;
using testsupport::utf8;
namespace fs = std::filesystem;

namespace {

// File names Windows cannot hold (double quotes, line breaks) are left to
// the systems that can.
#ifdef _WIN32
const std::string kQuotedName = "it's 'quoted'.csv";
#else
const std::string kQuotedName = "it's \"quoted\".csv";
// Declared only where such a name can exist, so each use of it must stand behind the same
// condition or the Windows build breaks.
const std::string kLineBreakName = "línea\nnueva.txt";
#endif
const char* const kNoLinks =
    "this system makes no symbolic links here (Wine makes none; Windows only in developer mode)";

// A file that cannot be opened gives an empty string. Compared with an earlier archive's text,
// which is never empty, that makes a check fail and not pass by accident.
std::string readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Missing parent folders are made first, so tests can name deep paths directly. An existing file
// is replaced, and the stream closes on return, so the bytes can be read or packed straight away.
void writeBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Text that deflates well. The generator's sequence is fixed by the C++ standard, so a seed gives
// the same bytes on every system. The final cut to `size` may fall inside a two-byte letter such
// as ñ: the result is to be compared as bytes, not as valid UTF-8.
std::string textBytes(std::size_t size, unsigned seed)
{
    static const char* const words[] = {"copia ", "de ", "seguridad ", "año ", "señal ", "archivo ", "datos\n"};
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < size)
        out += words[random() % 7];
    out.resize(size);
    return out;
}

// Bytes that deflate cannot shrink, standing in for photos, videos and attachments. Each byte is
// the low eight bits of one draw, and the same seed gives the same content again.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(random());
    return out;
}

void setTime(const fs::path& path, std::time_t seconds) { testsupport::setModificationTime(utf8(path), seconds); }

// A file of `size` bytes that takes no disk space but where something is
// written (a sparse file), to pass 4 GiB quickly.
class SparseFile {
public:
    // Gives the file its length without writing to it, so everything is a hole until put() fills a
    // place. A failure to open or to size it is told by ok() alone, which has to be asked before
    // put(). On Windows the file is opened without sharing, so nothing else can read it until the
    // object is gone.
    SparseFile(const fs::path& path, std::uint64_t size)
    {
#ifdef _WIN32
        m_file = ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (m_file == INVALID_HANDLE_VALUE)
            return;
        // The file is marked sparse before its end is moved, so that the stretch up to the new end
        // can stay a hole.
        DWORD got = 0;
        ::DeviceIoControl(m_file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);
        LARGE_INTEGER end {};
        end.QuadPart = static_cast<LONGLONG>(size);
        m_ok = ::SetFilePointerEx(m_file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(m_file);
#else
        m_fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        m_ok = m_fd >= 0 && ::ftruncate(m_fd, static_cast<off_t>(size)) == 0;
#endif
    }
    ~SparseFile()
    {
#ifdef _WIN32
        if (m_file != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_file);
#else
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    bool ok() const { return m_ok; }
    // Writes at an absolute offset, so the order of calls does not matter and there is no need to
    // seek. A short write counts as a failure.
    bool put(const void* data, std::size_t size, std::uint64_t at)
    {
#ifdef _WIN32
        // The 64-bit offset goes in as two halves: a place 5 bytes past 4 GiB becomes Offset 5 and
        // OffsetHigh 1.
        OVERLAPPED where {};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD put = 0;
        return ::WriteFile(m_file, data, static_cast<DWORD>(size), &put, &where) && put == size;
#else
        return ::pwrite(m_fd, data, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
#endif
    }

private:
#ifdef _WIN32
    HANDLE m_file = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
    bool m_ok = false;
};

// Whether two files hold the same bytes, read a piece at a time (the files
// may be far larger than what a test should hold in memory).
bool sameBytes(const fs::path& a, const fs::path& b)
{
    std::ifstream one(a, std::ios::binary);
    std::ifstream two(b, std::ios::binary);
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    while (one && two) {
        one.read(x.data(), static_cast<std::streamsize>(x.size()));
        two.read(y.data(), static_cast<std::streamsize>(y.size()));
        // The last piece is usually short, so only gcount() bytes are compared; what lies behind
        // them in the buffers is left from the piece before. Files of different length show here
        // as different counts.
        if (one.gcount() != two.gcount() || !std::equal(x.begin(), x.begin() + one.gcount(), y.begin()))
            return false;
    }
    // Both must have stopped at their end. If either file could not be opened, the loop never
    // runs, neither end is reached by reading, and the answer is false.
    return one.eof() && two.eof();
}

using Run = testsupport::ToolRun;
using testsupport::runTool;

// Methods by name from Python's reading of the central directory (one JSON
// pair per line, so names with line breaks survive the trip).
std::map<std::string, int> methods(const fs::path& archive)
{
    // Python reports the method as the number in the ZIP record: 0 for stored, 8 for deflated. The
    // map is keyed by name, so two entries of one name would fall together here; the number of
    // entries is checked by verifyReaders instead.
    const Run run = runTool("python3", {"-c",
                                        "import sys, json, zipfile\n"
                                        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                        "    print(json.dumps([i.compress_type, i.filename]))\n",
                                        QString::fromStdString(utf8(archive))});
    std::map<std::string, int> result;
    for (const auto& line : run.output.split('\n', Qt::SkipEmptyParts)) {
        const QJsonArray pair = QJsonDocument::fromJson(line.toUtf8()).array();
        result[pair.at(1).toString().toStdString()] = pair.at(0).toInt();
    }
    return result;
}

// What the writer passed over, one line each.
std::string issuesText(const ZipResult& result)
{
    std::string text;
    for (const auto& issue : result.issues)
        text += std::string(issueKindName(issue.kind)) + " " + issue.path + ": "
                + salvenda::platform::conditionName(issue.error.condition()) + " " + issueCauseName(issue.cause) + "\n";
    return text;
}

// Looks for ".partial-" anywhere in a file name, in this folder only and not below it. Temporary
// files of other archives count too, so a test that puts one there has to count for itself.
bool noTemporaryLeft(const fs::path& folder)
{
    for (const auto& item : fs::directory_iterator(folder)) {
        if (utf8(item.path().filename()).find(".partial-") != std::string::npos)
            return false;
    }
    return true;
}

// Every entry of the tree below `root`: type, bytes or link target, mode and
// modification time, keyed by relative path (with "/" between names).
std::map<std::string, std::string> describeTree(const fs::path& root)
{
    using salvenda::platform::NodeType;
    std::map<std::string, std::string> out;
    // The iterator does not go into linked folders by default, so a link that points back up the
    // tree ends as one entry and cannot loop.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        SystemError error;
        const salvenda::platform::NodeInfo info = salvenda::platform::examineNode(utf8(it->path()), error);
        // Everything that has to survive a round trip goes into one string, so two trees are
        // compared with a plain ==. A folder has only type, permissions and time; a file adds its
        // bytes and a link its target.
        std::string text = std::to_string(int(info.type)) + " " + std::to_string(info.permissions) + " "
                           + std::to_string(info.mtimeSeconds) + " ";
        std::string target;
        if (info.type == NodeType::Regular)
            text += readAll(it->path());
        else if (info.type == NodeType::Link && !salvenda::platform::readLinkTarget(utf8(it->path()), target))
            text += target;
        const std::u8string relative = fs::relative(it->path(), root).generic_u8string();
        out[std::string(relative.begin(), relative.end())] = text;
    }
    return out;
}

// A child that packs `source` into `archive` and is killed halfway: it says
// so after the second write and waits to be killed, with part of the
// archive on disk.
int packUntilKilled(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2)
        return 2;
    std::atomic<bool> cancel {false};
    ZipOptions options;
    // Writes are numbered from 0, so number 2 is the third one, and two have gone through when the
    // child stops here. Any other write gets an empty error, which lets it go ahead.
    options.writeFault = [](std::uint64_t write) {
        if (write == 2) {
            testsupport::tellParent("k");
            testsupport::waitForParent();
            // _Exit runs no destructors, so even if the wait ends without a kill, the writer gets
            // no chance to finish or to remove its temporary file.
            std::_Exit(3);  // never finish, even when the test lets go
        }
        return SystemError();
    };
    packFolder(arguments[0], arguments[1], options, {}, cancel);
    return 0;
}

}  // namespace

// Every slot works in a new temporary folder: init() makes it and cleanup() deletes it, also after
// a failure or a skip, so no test sees another's files. Most slots build a tree, pack it and pass
// the archive to verifyReaders(). The checks in that helper return only from the helper when they
// fail: the test is marked as failed, but its caller goes on.
class tst_ZipWriter : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readersAgreeAndContentComesBack_data();
    void readersAgreeAndContentComesBack();
    void compressedDataIsStored();
    void stretchesFollowTheText_data();
    void stretchesFollowTheText();
    void mixedFileIsPackedPieceByPiece_data();
    void mixedFileIsPackedPieceByPiece();
    void linksAreStoredNotFollowed();
    void packsAListingWalkedBefore();
    void changesDuringTheRun();
    void manyEntriesUseZip64();
    void fileOver4GiBUsesZip64();
    void offsetsBeyond4GiBUseZip64();
    void largeEntryIsCheckedPieceByPiece();
    void sparseFileReadsOnlyItsData_data();
    void sparseFileReadsOnlyItsData();
    void damagedZeroRunsAreFound();
    void checkGoesOnAfterAZeroRun_data();
    void checkGoesOnAfterAZeroRun();
    void attributesGoInTheLowByte_data();
    void attributesGoInTheLowByte();

    void unreadableFileIsSkipped();
    void unwritableTargetFails();
    void fullDiskKeepsPreviousArchive_data();
    void fullDiskKeepsPreviousArchive();
    void fullTmpfsKeepsPreviousArchive();
    void cancelKeepsPreviousArchive();
    void killedRunLeavesOnlyItsLeftover();
    void timesOutsideTheTimestampRange_data();
    void timesOutsideTheTimestampRange();

private:
    // With the default of -1 the number of entries is not checked, only that the readers accept
    // the archive.
    void verifyReaders(const fs::path& archive, int expectedEntries = -1);
    // A previous archive in the target folder, to show it survives.
    std::string makePreviousArchive(const fs::path& archive);

    // A pointer, because a QTemporaryDir cannot be pointed at a new folder: each test needs its
    // own object, and deleting it removes the folder with all its content.
    QTemporaryDir* dir_ = nullptr;
    fs::path root_;
};

void tst_ZipWriter::init()
{
    dir_ = new QTemporaryDir(QDir::tempPath() + "/tst_zipwriter-XXXXXX");
    QVERIFY2(dir_->isValid(), qPrintable(dir_->errorString()));
    // Native separators, since tests compare whole paths as text with those the writer reports; on
    // Windows a mix of both slashes would not match.
    root_ = testsupport::pathOf(QDir::toNativeSeparators(dir_->path()).toStdString());
}

void tst_ZipWriter::cleanup()
{
    delete dir_;
    dir_ = nullptr;
}

void tst_ZipWriter::verifyReaders(const fs::path& archive, int expectedEntries)
{
    const QString path = QString::fromStdString(utf8(archive));
    // The four readers are independent of each other and differ in what they tolerate. From unzip
    // and Python the start of the output is shown on failure, from 7-Zip and bsdtar the end of it.
    Run run = runTool("unzip", {"-t", "-qq", path});
    QVERIFY2(run.exitCode == 0, qPrintable("unzip -t: " + run.output.left(2000)));
    run = runTool("7zz", {"t", path});
    QVERIFY2(run.exitCode == 0, qPrintable("7zz t: " + run.output.right(2000)));
    run = runTool("python3", {"-c", testsupport::kPythonZipTest, path});
    QVERIFY2(run.exitCode == 0, qPrintable("python zipfile: " + run.output.left(2000)));
    // The Python script prints the number of entries it found, so a whole output that is not a
    // number turns into 0 and fails any expected count above that.
    if (expectedEntries >= 0)
        QCOMPARE(run.output.trimmed().toInt(), expectedEntries);
    run = runTool("bsdtar", {"-tf", path});
    QVERIFY2(run.exitCode == 0, qPrintable("bsdtar -tf: " + run.output.right(2000)));
}

std::string tst_ZipWriter::makePreviousArchive(const fs::path& archive)
{
    // Not a ZIP at all, so no archive the writer makes can equal it: finding these bytes proves
    // that the old file was left alone, and missing them that it was replaced.
    const std::string previous = "an earlier archive " + randomBytes(5000, 99);
    writeBytes(archive, previous);
    return previous;
}

void tst_ZipWriter::readersAgreeAndContentComesBack_data()
{
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("threads");

    // Small chunks split the larger files into many pieces of one deflate
    // stream, including pieces that end exactly at the file's end.
    QTest::newRow("default pieces") << (1 << 20) << 6 << 0;
    // With pieces of 64 KiB, the file of 131072 bytes below fills exactly two, and the one of
    // 65537 bytes leaves a last piece of a single byte.
    QTest::newRow("many small pieces") << (64 << 10) << 6 << 0;
    QTest::newRow("small pieces, fastest level, one thread") << (64 << 10) << 1 << 1;
    // Level 12 is the highest of libdeflate; zlib's own scale ends at 9.
    QTest::newRow("small pieces, best level") << (64 << 10) << 12 << 2;
}

void tst_ZipWriter::readersAgreeAndContentComesBack()
{
    QFETCH(int, chunkSize);
    QFETCH(int, level);
    QFETCH(int, threads);

    const fs::path source = root_ / "home" / "Documentos";
    const fs::path year = source / u8"año 2024";
    writeBytes(source / "carta.txt", textBytes(5000, 1));
    writeBytes(source / u8"vacío.txt", "");
    writeBytes(year / u8"señal & ruido 100%.txt", textBytes(70000, 2));
    writeBytes(year / testsupport::pathOf(kQuotedName), textBytes(300, 3));
#ifndef _WIN32
    writeBytes(year / testsupport::pathOf(kLineBreakName), "two lines\n");
#endif
    // The change from text to random bytes falls inside a piece, not between two: with pieces of
    // 65536 bytes, 300000 is four pieces and 37856 bytes of the fifth.
    writeBytes(source / "grandes" / "mezcla.bin",
               textBytes(300000, 4) + randomBytes(200000, 5) + textBytes(131072, 6) + randomBytes(65536, 7));
    writeBytes(source / "grandes" / "justo dos piezas.txt", textBytes(2 * 65536, 8));
    writeBytes(source / "grandes" / "una más.txt", textBytes(65537, 9));
    writeBytes(source / "grandes" / "foto.jpg", randomBytes(150000, 10));
    // An empty folder appears in an archive only if it has an entry of its own, and so does an
    // empty one that holds just another empty one.
    fs::create_directories(source / u8"vacía" / u8"más vacía");
#ifndef _WIN32
    ::chmod((source / "carta.txt").c_str(), 0600);
    ::chmod((year / kQuotedName).c_str(), 0755);
    ::chmod((source / "vacía").c_str(), 0700);
#endif
    // Every entry gets a time of its own, and every second one is odd. The DOS time counts in
    // steps of two seconds, so an odd second comes back only through the extended timestamp field.
    // This is done after all writing, because creating a file changes its folder's time.
    std::time_t stamp = 1000000000;
    for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it)
        setTime(it->path(), stamp += 3601);
    // The iterator visits what is below the top folder but not the folder itself, so its time is
    // set apart, and last.
    setTime(source, stamp + 7);

    const fs::path archive = root_ / "copias" / "home-Documentos.zip";
    fs::create_directories(archive.parent_path());
    const std::string previous = makePreviousArchive(archive);

    ZipOptions options;
    options.chunkSize = static_cast<std::size_t>(chunkSize);
    options.level = level;
    options.threads = static_cast<unsigned>(threads);
    std::atomic<bool> cancel {false};
    std::vector<ZipProgress> reports;
    ZipCallbacks callbacks;
    callbacks.progress = [&](const ZipProgress& p) { reports.push_back(p); };
    const ZipResult result = packFolder(utf8(source), utf8(archive), options, callbacks, cancel);

    QVERIFY2(result.ok(), result.failure ? failureCauseName(result.failure->cause) : "cancelled");
    QVERIFY2(result.issues.empty(), issuesText(result).c_str());
    QVERIFY(readAll(archive) != previous);
    QVERIFY(noTemporaryLeft(archive.parent_path()));
    QVERIFY(!reports.empty());
    // The final report has to account for everything: a progress bar driven by these numbers would
    // otherwise stop short of its end or have no right end at all.
    QCOMPARE(reports.back().bytesDone, reports.back().bytesTotal);
    QCOMPARE(reports.back().bytesTotal, result.bytesIn);

    // Documentos/ plus 3 folders inside it, 2 empty ones, 9 files (8 where
    // the line break cannot be in a name).
#ifdef _WIN32
    const int files = 8;
#else
    const int files = 9;
#endif
    // The five folder entries are Documentos/, año 2024/, grandes/, vacía/ and vacía/más vacía/.
    // With nine files that makes 14 entries, or 13 on Windows.
    verifyReaders(archive, 1 + 4 + files);

    const fs::path out = root_ / "out";
    fs::create_directories(out);
    const Run unzip =
        runTool("unzip", {"-q", QString::fromStdString(utf8(archive)), "-d", QString::fromStdString(utf8(out))});
    QVERIFY2(unzip.exitCode == 0, qPrintable(unzip.output));
    auto expected = describeTree(source);
    auto actual = describeTree(out / "Documentos");
#ifdef _WIN32
    QCOMPARE(actual.size(), expected.size());
#else
    // unzip rewrites a line break in a name on extraction (its choice, not
    // the archive's); that name is checked in the archive's listing below.
    const std::string lineBreak = "año 2024/" + kLineBreakName;
    expected.erase(lineBreak);
    // The file with the line break is still there under the name unzip gave it, so the extracted
    // tree has one entry more than the list it was just taken from.
    QCOMPARE(actual.size(), expected.size() + 1);
#endif
    // Goes through the expected names, so a missing one is named in the failure. Extra names were
    // already ruled out by comparing the sizes.
    for (const auto& [name, text] : expected) {
        QVERIFY2(actual.count(name), name.c_str());
        QVERIFY2(actual.at(name) == text, ("differs after extraction: " + name).c_str());
    }
    // The top folder is named by itself, relative to its parent.
    const auto names = methods(archive);
    QVERIFY(names.count("Documentos/"));
    QVERIFY(names.count("Documentos/vacía/más vacía/"));
#ifndef _WIN32
    QVERIFY(names.count("Documentos/" + lineBreak));
#endif
    QVERIFY(names.count("Documentos/año 2024/" + kQuotedName));
}

// The choice between storing and deflating must follow the bytes. The names are chosen to mislead:
// foto.txt holds random bytes, so a choice by extension would deflate it.
void tst_ZipWriter::compressedDataIsStored()
{
    const fs::path source = root_ / "datos";
    writeBytes(source / "texto.txt", textBytes(200000, 1));
    writeBytes(source / "foto.txt", randomBytes(200000, 2));  // the name does not decide
    writeBytes(source / "video.mp4", randomBytes(3 << 20, 3));
    writeBytes(source / "registro.log", textBytes(3 << 20, 4));
    writeBytes(source / "diminuto.txt", "ab");
    const fs::path archive = root_ / "datos.zip";
    std::atomic<bool> cancel {false};
    ZipOptions options;
    // With pieces of 1 MiB the two files of 3 MiB are split in three and the ones of 200000 bytes
    // fit in one, so both the single piece and the split file are judged.
    options.chunkSize = 1 << 20;
    const ZipResult result = packFolder(utf8(source), utf8(archive), options, {}, cancel);
    QVERIFY(result.ok());
    verifyReaders(archive);
    const auto byName = methods(archive);
    QCOMPARE(byName.at("datos/texto.txt"), 8);
    QCOMPARE(byName.at("datos/registro.log"), 8);
    QCOMPARE(byName.at("datos/foto.txt"), 0);
    QCOMPARE(byName.at("datos/video.mp4"), 0);
    QCOMPARE(byName.at("datos/diminuto.txt"), 0);  // deflate would not make it smaller
    // The random bytes come to 200000 + 3145728 and cannot shrink. That leaves 1048576 bytes for
    // the text, which is just as long, and for all headers: the text has to come down to less than
    // a third.
    QVERIFY(fs::file_size(archive) < 200000 + (3u << 20) + (3u << 20) / 3);
}

void tst_ZipWriter::stretchesFollowTheText_data()
{
    // Lengths of alternating stretches, random first; a negative length is
    // text first.
    QTest::addColumn<QList<int>>("lengths");

    // Only the sign of the first number counts; after it the kinds alternate. {-2500, 130000} is
    // 2500 bytes of text and then 130000 random ones.
    QTest::newRow("all random") << QList<int> {300000};
    QTest::newRow("all text") << QList<int> {-300000};
    // 20481 is one byte over the 20 KiB from which the test insists that text is found; the
    // message of 300 bytes may be stored with its surroundings.
    QTest::newRow("text between attachments") << QList<int> {100000, 20481, 150000, 300, 70001, 64000, 90000};
    QTest::newRow("text at the very end") << QList<int> {200003, 3000};
    QTest::newRow("text at the very start") << QList<int> {-2500, 130000};
    // The closing text of 4100 bytes is hardly longer than one sample of 4096, and the 7000 random
    // bytes before it are too few for the test to ask that they be stored.
    QTest::newRow("a change in the last sample") << QList<int> {-70000, 7000, 4100};
    // Together 60000 bytes, less than 64 KiB, so no stored stretch is asked for. Only the covering
    // of the piece and the rule about text are checked.
    QTest::newRow("small piece, tried whole") << QList<int> {30000, 30000};
}

void tst_ZipWriter::stretchesFollowTheText()
{
    QFETCH(QList<int>, lengths);

    std::string bytes;
    // Where the text lies, as begin and end with the end left out, the same convention as the
    // stretches that judge() gives.
    std::vector<std::pair<std::size_t, std::size_t>> text;
    bool random = lengths.front() > 0;
    unsigned seed = 40;
    for (const int length : lengths) {
        const std::size_t n = static_cast<std::size_t>(std::abs(length));
        if (!random)
            text.emplace_back(bytes.size(), bytes.size() + n);
        // The seed moves on with each stretch, so no stretch repeats an earlier one. Repeated
        // random bytes could be deflated as copies and would no longer count as incompressible.
        bytes += random ? randomBytes(n, seed++) : textBytes(n, seed++);
        random = !random;
    }
    PieceCompressor compressor(6);
    std::vector<PieceCompressor::Stretch> stretches;
    compressor.judge(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size(), stretches);

    // The stretches cover the piece in order, and no text is stored (but a
    // message too short to fall under a sample, a sample every 16 KiB).
    QVERIFY(!stretches.empty());
    QCOMPARE(stretches.front().begin, std::size_t(0));
    QCOMPARE(stretches.back().end, bytes.size());
    // Each stretch starts where the one before ends. A gap would lose bytes of the file and an
    // overlap would pack some twice.
    for (std::size_t i = 1; i < stretches.size(); ++i)
        QCOMPARE(stretches[i].begin, stretches[i - 1].end);
    for (const auto& [begin, end] : text) {
        for (const PieceCompressor::Stretch& stretch : stretches) {
            // With a sample of 4 KiB every 16 KiB, a text of 20 KiB contains one whole sample
            // wherever it starts. Shorter text can slip between two samples, so nothing is asked
            // of it.
            if (!stretch.compress && end - begin >= 20 * 1024)
                QVERIFY2(stretch.end <= begin || stretch.begin >= end,
                         qPrintable(QStringLiteral("text %1-%2 stored in %3-%4")
                                        .arg(begin)
                                        .arg(end)
                                        .arg(stretch.begin)
                                        .arg(stretch.end)));
        }
    }
    // Random stretches are stored, all but a sample at either edge.
    std::size_t stored = 0;
    for (const PieceCompressor::Stretch& stretch : stretches)
        stored += stretch.compress ? 0 : stretch.end - stretch.begin;
    std::size_t randomBytesLong = 0;
    random = lengths.front() > 0;
    for (const int length : lengths) {
        // What must be stored at the least: each long random stretch less 4096 bytes at both ends.
        // In the row with attachments that is 410001 - 4 * 8192 = 377233 bytes. Short stretches
        // and pieces up to 64 KiB add nothing, so for them the check below holds for any result.
        if (random && length > 32 * 1024 && bytes.size() > 64 * 1024)
            randomBytesLong += static_cast<std::size_t>(length) - 2 * 4096;
        random = !random;
    }
    QVERIFY2(stored >= randomBytesLong, qPrintable(QStringLiteral("%1 stored").arg(stored)));
}

void tst_ZipWriter::mixedFileIsPackedPieceByPiece_data()
{
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("level");

    // The mailbox is 4524336 bytes long: one piece of 16 MiB, five of 1 MiB or seventy of 64 KiB.
    QTest::newRow("one piece") << (16 << 20) << 6;
    QTest::newRow("default pieces") << (1 << 20) << 6;
    QTest::newRow("small pieces, fastest level") << (64 << 10) << 1;
}

void tst_ZipWriter::mixedFileIsPackedPieceByPiece()
{
    QFETCH(int, chunkSize);
    QFETCH(int, level);

    // A mailbox: text and attachments (random bytes) of all lengths, the
    // changes between them nowhere near a piece's or a sample's edge.
    std::string bytes;
    const std::size_t lengths[] = {70001, 300007, 5003, 1048579, 65536, 200003, 33, 700001, 131071, 2000003, 4099};
    unsigned seed = 20;
    // An even seed gives text and an odd one random bytes, so with 20 as the start the lengths at
    // even positions are text: 70001, 5003, 65536, 33, 131071 and 4099. The seed is raised only
    // after it has chosen and fed the generator.
    for (const std::size_t length : lengths)
        bytes += (seed % 2 ? randomBytes(length, seed) : textBytes(length, seed)), ++seed;
    const fs::path source = root_ / "correo";
    writeBytes(source / "buzón.mbox", bytes);
    const fs::path archive = root_ / "correo.zip";
    ZipOptions options;
    options.chunkSize = static_cast<std::size_t>(chunkSize);
    options.level = level;
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(utf8(source), utf8(archive), options, {}, cancel);
    QVERIFY(result.ok());
    // Two entries: the folder correo/ and the mailbox.
    verifyReaders(archive, 2);

    // unzip and bsdtar give the bytes back (7-Zip and Python checked every
    // CRC above).
    for (const QString& tool : {QStringLiteral("unzip"), QStringLiteral("bsdtar")}) {
        const fs::path out = root_ / ("out-" + tool.toStdString());
        fs::create_directories(out);
        const QString archiveText = QString::fromStdString(utf8(archive));
        const QString outText = QString::fromStdString(utf8(out));
        const Run run = tool == u"unzip" ? runTool(tool, {"-q", archiveText, "-d", outText})
                                         : runTool(tool, {"-xf", archiveText, "-C", outText});
        QVERIFY2(run.exitCode == 0, qPrintable(tool + ": " + run.output.left(2000)));
        QVERIFY2(readAll(out / "correo" / "buzón.mbox") == bytes, qPrintable(tool));
    }

    // Storing the random stretches costs next to nothing in size against
    // deflating the file whole at the same level.
    libdeflate_compressor* whole = libdeflate_alloc_compressor(level);
    QVERIFY(whole);
    // The buffer has the size that libdeflate states as the upper limit for this input, so the
    // call cannot run out of room and return 0, which would make the comparison below meaningless.
    std::string deflated(libdeflate_deflate_compress_bound(whole, bytes.size()), '\0');
    const std::size_t wholeSize =
        libdeflate_deflate_compress(whole, bytes.data(), bytes.size(), deflated.data(), deflated.size());
    libdeflate_free_compressor(whole);
    // Adds up the compressed data alone, without headers and directory, so that it can be set
    // against a bare deflate stream.
    const Run sizes = runTool("python3", {"-c",
                                          "import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "print(sum(i.compress_size for i in z.infolist() if not i.is_dir()))\n",
                                          QString::fromStdString(utf8(archive))});
    QVERIFY2(sizes.exitCode == 0, qPrintable(sizes.output));
    const std::uint64_t ours = sizes.output.trimmed().toULongLong();
    // Half a percent is allowed for cutting the file into pieces and stretches: against 4300000
    // bytes deflated whole, up to 21500 more.
    QVERIFY2(ours <= wholeSize + wholeSize / 200,
             qPrintable(QStringLiteral("%1 bytes against %2 deflated whole").arg(ours).arg(wholeSize)));
}

void tst_ZipWriter::linksAreStoredNotFollowed()
{
    const fs::path source = root_ / "arbol";
    writeBytes(source / "a.txt", "a");
    writeBytes(root_ / "fuera" / "secreto.txt", "outside the tree");
    // Followed, this link would lead back into the tree without end. The first link also shows
    // whether the system makes links at all; without them there is nothing to test here.
    if (!testsupport::makeLink("..", utf8(source / "bucle"), true))
        QSKIP(kNoLinks);
    // Followed, this one would pack the whole file system, and the next one a file that lies
    // outside the tree.
    QVERIFY(testsupport::makeLink("/", utf8(source / u8"raíz"), true));
    QVERIFY(testsupport::makeLink(utf8(root_ / "fuera"), utf8(source / "fuera"), true));
    QVERIFY(testsupport::makeLink("a.txt", utf8(source / "enlace a archivo")));
    QVERIFY(testsupport::makeLink("no existe", utf8(source / "roto")));
    const fs::path archive = root_ / "arbol.zip";
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(utf8(source), utf8(archive), {}, {}, cancel);
    QVERIFY(result.ok());
    QVERIFY2(result.issues.empty(), issuesText(result).c_str());
    // The folder, a.txt and the five links: bucle, raíz, fuera, enlace a archivo and roto.
    verifyReaders(archive, 7);
    // Seven names and a few short targets stay far below this. An archive that took in what a link
    // points to would have more entries or more bytes.
    QVERIFY(fs::file_size(archive) < 2000);

    const fs::path out = root_ / "out";
    fs::create_directories(out);
    QCOMPARE(runTool("unzip", {"-q", QString::fromStdString(utf8(archive)), "-d", QString::fromStdString(utf8(out))})
                 .exitCode,
             0);
    // Reads the text of the link without resolving it, so it works for the broken link and for the
    // one that leads outside as well.
    const auto targetOf = [](const fs::path& link) {
        std::string target;
        salvenda::platform::readLinkTarget(utf8(link), target);
        return target;
    };
    QCOMPARE(targetOf(out / "arbol" / "bucle"), std::string(".."));
    QCOMPARE(targetOf(out / "arbol" / u8"raíz"), std::string("/"));
    QCOMPARE(targetOf(out / "arbol" / "fuera"), utf8(root_ / "fuera"));
    QCOMPARE(targetOf(out / "arbol" / "roto"), std::string("no existe"));
}

void tst_ZipWriter::packsAListingWalkedBefore()
{
    // The backup run walks a folder once and hands the listing over; the
    // archive it replaces may lie in that folder and is never packed.
    const fs::path source = root_ / "arbol";
    writeBytes(source / "a.txt", "a");
    writeBytes(source / "sub" / "b.txt", "bb");
    // The archive lies in the folder that is packed, so the second walk meets the file that the
    // second pack is about to replace.
    const fs::path archive = source / "arbol.zip";
    std::atomic<bool> cancel {false};
    QVERIFY(packFolder(utf8(source), utf8(archive), {}, {}, cancel).ok());

    TreeListing listing;
    QVERIFY(!listArchiveTree(utf8(source), {}, &cancel, listing).cancelled);
    // arbol/, a.txt, sub/, sub/b.txt and arbol.zip. The walk lists the archive; leaving it out is
    // the work of packListing, as the count of two packed files shows. This has to be checked
    // here, since the listing is moved away in the next call.
    QCOMPARE(listing.items.size(), size_t(5));  // the archive of the first pack included
    const ZipResult result = packListing(std::move(listing), utf8(archive), {}, {}, cancel);
    QVERIFY(result.ok());
    QVERIFY2(result.issues.empty(), issuesText(result).c_str());
    QCOMPARE(result.filesPacked, std::uint64_t(2));
    verifyReaders(archive, 4);
    std::vector<std::string> names;
    for (const auto& [name, method] : methods(archive))
        names.push_back(name);
    // The map has sorted the names, so this compares which entries there are and not their order
    // in the archive.
    QCOMPARE(names, (std::vector<std::string> {"arbol/", "arbol/a.txt", "arbol/sub/", "arbol/sub/b.txt"}));

    // The walk's issues come first in the result.
#ifdef _WIN32
    QSKIP("the rest needs a named pipe in a folder, which Windows does not have");
#else
    // A named pipe has no content to pack, and opening it to read would normally wait for somebody
    // to write. It has to be reported as a special file and left out.
    QVERIFY(::mkfifo((source / "tubo").c_str(), 0644) == 0);
    TreeListing withPipe;
    listArchiveTree(utf8(source), {}, &cancel, withPipe);
    const ZipResult again = packListing(std::move(withPipe), utf8(archive), {}, {}, cancel);
    QVERIFY(again.ok());
    QCOMPARE(again.issues.size(), size_t(1));
    QCOMPARE(again.issues[0].kind, ZipIssueKind::SpecialFile);
    QCOMPARE(again.issues[0].path, (source / "tubo").string());
#endif
}

void tst_ZipWriter::changesDuringTheRun()
{
    // The first write to the archive happens while the large first file is
    // still being read and before the later files are opened.
    const fs::path source = root_ / "cambia";
    // At 40 MiB the file is far from read when the first pieces reach the archive. The letters at
    // the start of the names put it first, so the file to be deleted is still waiting to be
    // opened.
    writeBytes(source / "a grande.txt", textBytes(40 << 20, 1));
    writeBytes(source / "b se va.txt", "soon gone");
    writeBytes(source / "c queda.txt", "stays");
    const fs::path archive = root_ / "cambia.zip";
    std::atomic<bool> cancel {false};
    ZipOptions options;
    options.writeFault = [&](std::uint64_t write) {
        // The seam doubles as a clock: the change to the source is made from inside the writer at
        // its first write, so the test needs no sleeping and no second thread.
        if (write == 0) {
            fs::remove(source / "b se va.txt");
            // The file becomes longer than the walk noted. The entry must still be sound for every
            // reader, and the difference reported as an issue.
            std::ofstream grow(source / "a grande.txt", std::ios::app);
            grow << "more text appended while the file is read";
        }
        return SystemError();
    };
    const ZipResult result = packFolder(utf8(source), utf8(archive), options, {}, cancel);
    QVERIFY(result.ok());
    // cambia/, the large file and the one that stays. The file that vanished must not leave an
    // entry behind.
    verifyReaders(archive, 3);
    std::map<std::string, ZipIssueKind> issues;
    // Keyed by file name. A second issue for the same file would replace the first, so the size
    // check that follows counts files with issues, not issues.
    for (const auto& issue : result.issues)
        issues[utf8(testsupport::pathOf(issue.path).filename())] = issue.kind;
    QCOMPARE(issues.size(), std::size_t(2));
    QVERIFY(issues.at("b se va.txt") == ZipIssueKind::Vanished);
    QVERIFY(issues.at("a grande.txt") == ZipIssueKind::Changed);
    // Each says why: the system (nothing there now), or the writer.
    for (const auto& issue : result.issues) {
        if (issue.kind == ZipIssueKind::Vanished)
            QCOMPARE(issue.error.condition(), Condition::NotFound);
        else
            QVERIFY(!issue.error && issue.cause != ZipIssueCause::System);
    }
}

void tst_ZipWriter::manyEntriesUseZip64()
{
    const fs::path source = root_ / "muchos";
    constexpr int kFolders = 70;
    constexpr int kFiles = 1000;  // 70,000 files: above the 65,535 of the classic end record
    for (int d = 0; d < kFolders; ++d) {
        const fs::path folder = source / ("carpeta " + std::to_string(d));
        fs::create_directories(folder);
        for (int f = 0; f < kFiles; ++f) {
            std::ofstream file(folder / std::to_string(f), std::ios::binary);
            // Ten files in each folder hold one byte and the rest none, so both empty and filled
            // entries occur among the 70,000.
            if (f % 100 == 0)
                file << 'x';
        }
    }
    const fs::path archive = root_ / "muchos.zip";
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(utf8(source), utf8(archive), {}, {}, cancel);
    QVERIFY(result.ok());
    // 1 + 70 + 70000 = 70071 entries. A count cut to 16 bits would show as 4535.
    QCOMPARE(result.entries, std::uint64_t(1 + kFolders + kFolders * kFiles));
    verifyReaders(archive, 1 + kFolders + kFolders * kFiles);
}

void tst_ZipWriter::fileOver4GiBUsesZip64()
{
    // A sparse file: no disk space, and zeros deflate quickly.
    const fs::path source = root_ / "grande";
    fs::create_directories(source);
    // 4295090753 bytes. Cut to 32 bits that would read as 123457, small enough to look like a
    // plausible size, which is why the listing is searched for the full number at the end.
    const std::uint64_t size = (std::uint64_t(4) << 30) + 123457;
    {
        // The inner block closes the file before packing starts; on Windows it is held without
        // sharing and could not be read while open.
        SparseFile file(source / "disco.img", size);
        QVERIFY(file.ok());
        QVERIFY(file.put("inicio", 6, 0));
        // A little past 2 GiB, where a signed 32-bit offset would already have failed, and at an
        // uneven place inside a piece.
        QVERIFY(file.put("medio", 5, size / 2 + 1));
        QVERIFY(file.put("fin", 3, size - 3));
    }
    writeBytes(source / u8"después.txt", "after the big one");
    const fs::path archive = root_ / "grande.zip";
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(utf8(source), utf8(archive), {}, {}, cancel);
    QVERIFY2(result.ok(), result.failure ? failureCauseName(result.failure->cause) : "cancelled");
    // The 17 bytes are the text of the small file packed after the large one.
    QCOMPARE(result.bytesIn, size + 17);
    QVERIFY(result.verifySeconds > 0);  // read back whole, piece by piece, before it took the name
    const QString path = QString::fromStdString(utf8(archive));
    Run run = runTool("unzip", {"-t", "-qq", path});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    run = runTool("7zz", {"t", path});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output.right(2000)));
    run = runTool("unzip", {"-l", path});
    QVERIFY2(run.output.contains(QString::number(size)), qPrintable(run.output));
}

void tst_ZipWriter::offsetsBeyond4GiBUseZip64()
{
    // An archive over 4 GiB without writing 4 GiB: its first entry is a
    // stored run of zeros left as a hole in a sparse file, so the second
    // entry's header, the central directory and the end records lie beyond
    // 4 GiB. The readers only need to unpack the second entry.
    namespace zf = salvenda::backup::zipformat;
    const fs::path archive = root_ / "enorme.zip";
    // A whole number of 1 MiB chunks, 4097 of them, which the loop for the CRC depends on.
    const std::uint64_t zeros = (std::uint64_t(4) << 30) + (1 << 20);
    const std::string zeroChunk(1 << 20, '\0');
    const std::uint32_t chunkCrc = crc32Of(reinterpret_cast<const std::byte*>(zeroChunk.data()), zeroChunk.size());
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < zeros; done += zeroChunk.size())
        crc = crc32Join(crc, chunkCrc, zeroChunk.size());

    zf::EntryRecord first;
    first.name = "enorme/ceros.img";
    first.crc = crc;
    // The data is stored, so both sizes are the same and the data takes exactly this much room in
    // the file.
    first.uncompressedSize = first.compressedSize = zeros;
    first.unixMode = S_IFREG | 0644;
    first.mtime = 1700000000;
    // Has to be settled before the local header is built: the extra field changes the header's
    // length, and every offset after it is computed from that length.
    first.zip64Local = zf::mayNeedZip64(zeros);
    QVERIFY(first.zip64Local);
    const std::string text = "después de cuatro gibibytes";
    zf::EntryRecord second;
    second.name = "enorme/después.txt";
    second.crc = crc32Of(reinterpret_cast<const std::byte*>(text.data()), text.size());
    second.uncompressedSize = second.compressedSize = text.size();
    second.unixMode = S_IFREG | 0644;
    second.mtime = 1700000000;

    const auto firstHeader = zf::localHeader(first);
    // The second header follows the first header and the run of zeros, so its offset no longer
    // fits in 32 bits. The central record takes the offset from here, so it must be set before
    // that record is appended.
    second.localOffset = firstHeader.size() + zeros;
    auto secondHeader = zf::localHeader(second);
    std::vector<std::byte> central;
    zf::appendCentralRecord(central, first);
    zf::appendCentralRecord(central, second);
    const std::uint64_t centralOffset = second.localOffset + secondHeader.size() + text.size();
    const auto end = zf::endRecords(2, centralOffset, central.size());
    {
        // The length is exact, because readers look for the end records at the very end of the
        // file. The zeros of the first entry are never written: its data is the hole between the
        // two headers.
        SparseFile file(archive, centralOffset + central.size() + end.size());
        QVERIFY(file.ok());
        QVERIFY(file.put(firstHeader.data(), firstHeader.size(), 0));
        QVERIFY(file.put(secondHeader.data(), secondHeader.size(), second.localOffset));
        QVERIFY(file.put(text.data(), text.size(), second.localOffset + secondHeader.size()));
        QVERIFY(file.put(central.data(), central.size(), centralOffset));
        QVERIFY(file.put(end.data(), end.size(), centralOffset + central.size()));
    }
    const QString path = QString::fromStdString(utf8(archive));
    const QString name = QString::fromStdString(second.name);
    // With -p unzip writes only the content, so the output can be compared with the text directly.
    Run run = runTool("unzip", {"-p", path, name});
    QCOMPARE(run.output, QString::fromStdString(text));
    run = runTool("unzip", {"-l", path});
    QVERIFY2(run.output.contains(QString::number(zeros)), qPrintable(run.output));
    run = runTool("7zz", {"t", path, name});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output.right(2000)));
    run = runTool("python3", {"-c",
                              "import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "i = z.getinfo(sys.argv[2])\n"
                              "assert i.header_offset > 2**32, i.header_offset\n"
                              "assert z.getinfo('enorme/ceros.img').file_size == int(sys.argv[3])\n"
                              "sys.stdout.write(z.read(i).decode())\n",
                              path, name, QString::number(zeros)});
    QCOMPARE(run.output, QString::fromStdString(text));
    run = runTool("bsdtar", {"-xOf", path, name});
    QCOMPARE(run.output, QString::fromStdString(text));
    // The check reads ZIP64 sizes and offsets as the readers do.
    const ArchiveCheck check = checkArchive(utf8(archive));
    QVERIFY2(check.ok(), check.fault ? describeFault(*check.fault).c_str() : "cancelled");
    QCOMPARE(check.entries, std::uint64_t(2));
}

void tst_ZipWriter::largeEntryIsCheckedPieceByPiece()
{
    // A file packed in chunks is one deflate stream; the check and the
    // reader inflate it in one go or piece by piece (zlib) by its size, and
    // both ways give it back whole and find a flipped byte in it.
    const fs::path source = root_ / "largo";
    fs::create_directories(source);
    std::string text;
    // Lines with random numbers deflate well but not to almost nothing, so the compressed data is
    // long enough to be damaged somewhere in the middle.
    std::mt19937 random(7);
    while (text.size() < (3u << 20))
        text += "registro " + std::to_string(random() % 100000) + " sin novedad\n";
    writeBytes(source / "diario.txt", text);
    const fs::path archive = root_ / "largo.zip";
    ZipOptions options;
    // At least 3 MiB in chunks of 256 KiB: the stream is joined from twelve pieces or more.
    options.chunkSize = 256 << 10;
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(utf8(source), utf8(archive), options, {}, cancel);
    QVERIFY(result.ok());
    CheckOptions inPieces;
    // The entry is far larger than 64 KiB, so this limit forces the way by pieces.
    inPieces.wholeLimit = 64 << 10;
    QVERIFY(checkArchive(utf8(archive), inPieces).ok());
    // Reads the last entry, which is the file, since its folder comes first. The answer is false
    // if the archive does not open or the entry turns out damaged; `content` may then hold what
    // was handed over before the damage was found.
    const auto readBack = [&](std::uint64_t wholeLimit, std::string& content) {
        ArchiveReader reader;
        reader.wholeLimit = wholeLimit;
        SystemError openError;
        content.clear();
        return reader.openArchive(utf8(archive), openError)
               && reader.readEntry(reader.index().entries.size() - 1, {}, [&](const std::byte* data, std::size_t size) {
                      content.append(reinterpret_cast<const char*>(data), size);
                  });
    };
    // The entry of about 3 MiB lies above the first limit and below the second, so the loop takes
    // both ways, by pieces and in one go.
    for (const std::uint64_t limit : {std::uint64_t(64) << 10, std::uint64_t(16) << 20}) {
        std::string content;
        QVERIFY(readBack(limit, content));
        QVERIFY(content == text);
    }

    SystemError error;
    const ArchiveIndex index = readArchiveIndex(utf8(archive), error);
    QCOMPARE(index.names.back(), std::string("largo/diario.txt"));
    QCOMPARE(index.entries.back().method, zipformat::kDeflated);
    {
        // Half way into the data, after the local header with its timestamp field.
        const auto at =
            std::streamoff(index.entries.back().localOffset + 30 + 16 + 9 + index.entries.back().compressedSize / 2);
        std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(at);
        // Reading moves the position on, so the byte is written back only after a new seek to the
        // same place.
        const char byte = char(file.get() ^ 0x01);
        file.seekp(at);
        file.put(byte);
        QVERIFY(file.good());
    }
    for (const std::uint64_t limit : {std::uint64_t(64) << 10, std::uint64_t(16) << 20}) {
        std::string content;
        QVERIFY(!readBack(limit, content));
    }
    for (const CheckOptions& options : {inPieces, CheckOptions {}}) {
        const ArchiveCheck check = checkArchive(utf8(archive), options);
        QVERIFY(check.fault);
        QCOMPARE(check.fault->entry, std::string("largo/diario.txt"));
        // One wrong bit can break the codes, change the length or only change the bytes. Which of
        // the three comes out depends on where it falls, so all three kinds are accepted.
        QVERIFY2(check.fault->kind == ArchiveFaultKind::Data || check.fault->kind == ArchiveFaultKind::Size
                     || check.fault->kind == ArchiveFaultKind::Crc,
                 describeFault(*check.fault).c_str());
    }
}

void tst_ZipWriter::sparseFileReadsOnlyItsData_data()
{
    // A sparse file: `size` bytes, data written at these places (a negative
    // place counts from the end), the rest holes.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<qint64>>("places");
    QTest::addColumn<int>("dataLength");
    const qint64 mib = 1 << 20;
    // The place -4096 with 4096 bytes of data means the last 4096 bytes of the file, so this one
    // ends in data and not in a hole.
    QTest::newRow("data at the start, the middle and the end")
        << 48 * mib << QList<qint64> {0, 24 * mib + 1, -4096} << 4096;
    // Starts 7 bytes before the 20 MiB mark, so the data crosses a boundary between pieces of 1
    // MiB.
    QTest::newRow("holes at both ends") << 40 * mib << QList<qint64> {20 * mib - 7} << 3000;
    // No places, so the limit on bytes read comes to 0: not one byte of this file may be read. The
    // 5 bytes over keep the length off any round block size.
    QTest::newRow("only a hole") << 40 * mib + 5 << QList<qint64> {} << 0;
    QTest::newRow("data over several pieces between holes")
        << 40 * mib << QList<qint64> {5 * mib, 30 * mib + 12345} << int(3 * mib + 777);
}

void tst_ZipWriter::sparseFileReadsOnlyItsData()
{
    // The holes of a sparse file are not read (a disk image of 20 GB with
    // a few KB in it would take minutes): they become runs of zeros in the
    // deflate stream, which every reader gives back as zeros.
    QFETCH(qint64, size);
    QFETCH(QList<qint64>, places);
    QFETCH(int, dataLength);
    const fs::path source = root_ / "disco";
    fs::create_directories(source);
    const fs::path image = source / "imagen.img";
    {
        SparseFile file(image, static_cast<std::uint64_t>(size));
        QVERIFY(file.ok());
        unsigned seed = 1;
        for (const qint64 place : places) {
            // The first and third place get text and the second random bytes, so holes lie next to
            // deflated data and next to stored data.
            const std::string bytes = seed % 2 ? textBytes(dataLength, seed) : randomBytes(dataLength, seed);
            QVERIFY(file.put(bytes.data(), bytes.size(), static_cast<std::uint64_t>(place < 0 ? size + place : place)));
            ++seed;
        }
    }
    {
        salvenda::platform::InputFile file;
        salvenda::platform::NodeInfo info;
        QVERIFY(!file.open(utf8(image), info));
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        // Asks the file system itself for the first stretch of data. If that is the whole file,
        // its holes cannot be seen here and the limit on bytes read could not be kept.
        file.nextData(0, info.size, begin, end);
        if (begin == 0 && end == info.size)
            QSKIP("this file system shows no holes");
    }
    const fs::path archive = root_ / "disco.zip";
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(utf8(source), utf8(archive), {}, {}, cancel);
    QVERIFY2(result.ok(), result.failure ? failureCauseName(result.failure->cause) : "cancelled");
    QCOMPARE(result.bytesIn, std::uint64_t(size));
    // The data, to within the file system's blocks around each place.
    QVERIFY2(result.bytesRead <= std::uint64_t(places.size()) * (dataLength + (256 << 10)),
             qPrintable(QStringLiteral("%1 bytes read").arg(result.bytesRead)));
    // Deflate can shrink zeros to about 1/1032 of their length, so 1/1000 leaves little to spare.
    // For the first row the limit is 50331 + 12288 + 4096 = 66715 bytes, which a hole stored as
    // plain zeros would exceed many times over.
    QVERIFY(result.archiveSize < std::uint64_t(size) / 1000 + std::uint64_t(places.size()) * dataLength + 4096);
    verifyReaders(archive, 2);

    const QString archiveText = QString::fromStdString(utf8(archive));
    for (const QString& tool : {QStringLiteral("unzip"), QStringLiteral("bsdtar"), QStringLiteral("python3")}) {
        const fs::path out = root_ / ("out-" + tool.toStdString());
        fs::create_directories(out);
        const QString outText = QString::fromStdString(utf8(out));
        const Run run = tool == u"unzip"    ? runTool(tool, {"-q", archiveText, "-d", outText})
                        : tool == u"bsdtar" ? runTool(tool, {"-xf", archiveText, "-C", outText})
                                            : runTool(tool, {"-c",
                                                             "import sys, zipfile\n"
                                                             "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\n",
                                                             archiveText, outText});
        QVERIFY2(run.exitCode == 0, qPrintable(tool + ": " + run.output.left(2000)));
        // Compared with the image itself, holes included: reading a hole gives zeros, and the
        // unpacked file must have them in the same places.
        QVERIFY2(sameBytes(out / "disco" / "imagen.img", image), qPrintable(tool));
        // Each tool writes out the whole image, perhaps without holes, so its copy goes before the
        // next tool starts.
        fs::remove_all(out);
    }
}

void tst_ZipWriter::damagedZeroRunsAreFound()
{
    // The check counts a run of zeros instead of inflating it; damaged, it
    // must fail exactly where inflating the whole stream with zlib would
    // (an error, bytes left over, another length or CRC). One bit at a time
    // is flipped in each run's opening and ending and just after it.
    const fs::path source = root_ / "disco";
    fs::create_directories(source);
    // Data of 4 KiB at the start and at 200 KiB leaves two holes, one in the middle and one that
    // reaches the end of the file. They give the two runs expected below, one with more data after
    // it and one that closes the stream.
    const std::uint64_t size = 400 << 10;
    {
        SparseFile file(source / "imagen.img", size);
        QVERIFY(file.ok());
        const std::string text = textBytes(4096, 1);
        QVERIFY(file.put(text.data(), text.size(), 0));
        QVERIFY(file.put(text.data(), text.size(), 200 << 10));
    }
    const fs::path archive = root_ / "disco.zip";
    ZipOptions options;
    options.chunkSize = 64 << 10;
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(utf8(source), utf8(archive), options, {}, cancel);
    QVERIFY(result.ok());
    SystemError error;
    const ArchiveIndex index = readArchiveIndex(utf8(archive), error);
    QVERIFY(index.readable);
    const CentralEntry& entry = index.entries.back();
    const std::string original = readAll(archive);
    const auto u16At = [&original](std::size_t at) {
        return std::size_t(static_cast<unsigned char>(original[at]))
               | std::size_t(static_cast<unsigned char>(original[at + 1])) << 8;
    };
    // The lengths of the name and of the extra field stand at bytes 26 and 28 of the local header.
    // Reading them finds the data whatever the extra field holds; the central directory's own
    // extra field may have another length.
    const std::size_t dataAt = std::size_t(entry.localOffset) + 30 + u16At(std::size_t(entry.localOffset) + 26)
                               + u16At(std::size_t(entry.localOffset) + 28);
    // A view into `original`, which must therefore stay unchanged from here on. All damage is done
    // to copies.
    const std::string_view data(original.data() + dataAt, std::size_t(entry.compressedSize));

    // Where the runs lie: from their opening to their last byte (the end of
    // the data, or the end of the empty stored block after it).
    const ZeroRunOpening& opening = zeroRunOpening();
    const std::string openingBytes(reinterpret_cast<const char*>(opening.bytes), opening.bits / 8);
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    // Searches for the opening without its first byte and then steps one back, so `begin` is the
    // place of that first byte.
    for (std::size_t at = data.find(openingBytes.substr(1)); at != std::string_view::npos;
         at = data.find(openingBytes.substr(1), at + 1)) {
        const std::size_t begin = at - 1;
        // The body of a run shows as zero bytes, so the first byte that is not zero belongs to its
        // ending. From there the mark of the empty stored block is looked for; the run at the end
        // of the data has none and reaches to the last byte.
        const std::size_t tail = data.find_first_not_of('\0', begin + openingBytes.size());
        const std::size_t stored = data.find(std::string_view("\0\0\xff\xff", 4), tail);
        runs.emplace_back(begin, stored == std::string_view::npos ? data.size() : stored + 4);
    }
    // Without visible holes the writer has read the whole file and there are no such runs, so this
    // comes before their number is checked.
    if (result.bytesRead >= size)
        QSKIP("this file system shows no holes");
    QCOMPARE(runs.size(), std::size_t(2));

    // The verdict to measure the check against: zlib alone inflates the whole stream. It is right
    // only if it ends on its last byte and gives the length and the CRC that the central directory
    // states.
    const auto inflatesRight = [&](std::string_view stream) {
        z_stream z {};
        // The negative number asks for raw deflate, as ZIP stores it, without zlib's header and
        // checksum; 15 stands for the full window of 32 KiB.
        if (inflateInit2(&z, -15) != Z_OK)
            return false;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
        z.avail_in = static_cast<uInt>(stream.size());
        std::vector<Bytef> out(1 << 16);
        std::uint64_t length = 0;
        std::uint32_t crc = 0;
        int status = Z_OK;
        while (status == Z_OK) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            status = inflate(&z, Z_NO_FLUSH);
            const std::size_t n = out.size() - z.avail_out;
            length += n;
            crc = static_cast<std::uint32_t>(crc32(crc, out.data(), static_cast<uInt>(n)));
            // All input is used up and nothing more comes out: the stream has no end. The status
            // stays Z_OK, so it does not count as ended.
            if (status == Z_OK && n == 0 && z.avail_in == 0)
                break;
        }
        // Bytes left after the end are a fault too: a flipped bit can make an earlier block look
        // like the last one.
        const bool ended = status == Z_STREAM_END && z.avail_in == 0;
        inflateEnd(&z);
        return ended && length == entry.uncompressedSize && crc == entry.crc;
    };
    // First the undamaged stream has to pass both ways of judging; otherwise their agreement
    // further down would prove nothing.
    QVERIFY(inflatesRight(data));
    CheckOptions inPieces;
    // With a limit of 0 even this small entry is checked piece by piece.
    inPieces.wholeLimit = 0;
    QVERIFY(checkArchive(utf8(archive), inPieces).ok());

    int faults = 0;
    for (const auto& [begin, end] : runs) {
        std::vector<std::size_t> places;
        // Every byte of the opening and two after it are tried; of the long uniform middle one
        // byte is enough, since its bytes are all alike.
        for (std::size_t at = begin; at < std::min(end, begin + openingBytes.size() + 2); ++at)
            places.push_back(at);
        places.push_back(begin + openingBytes.size() + 40);  // among the matches
        // The ending, and the start of the piece after it: inflate goes on
        // there with the window it would have had.
        for (std::size_t at = std::max(begin, end - 24); at < std::min(end + 16, data.size()); ++at)
            places.push_back(at);
        for (const std::size_t at : places) {
            for (int bit = 0; bit < 8; ++bit) {
                // A new copy for each flip, so exactly one bit is wrong at a time.
                std::string damaged = original;
                damaged[dataAt + at] = static_cast<char>(damaged[dataAt + at] ^ (1 << bit));
                writeBytes(archive, damaged);
                const bool sound = inflatesRight(std::string_view(damaged).substr(dataAt, data.size()));
                const ArchiveCheck check = checkArchive(utf8(archive), inPieces);
                // The two must agree in both directions: the check may not pass what zlib refuses,
                // and may not refuse a flip that leaves the content as it was.
                QVERIFY2(check.ok() == sound,
                         qPrintable(QStringLiteral("byte %1 of the run at %2, bit %3: %4")
                                        .arg(at - begin)
                                        .arg(begin)
                                        .arg(bit)
                                        .arg(check.fault ? QString::fromStdString(describeFault(*check.fault))
                                                         : QStringLiteral("no fault"))));
                faults += !sound;
            }
        }
    }
    QVERIFY(faults > 100);  // most flips are damage; a few (a distance bit) change nothing
}

void tst_ZipWriter::checkGoesOnAfterAZeroRun_data()
{
    QTest::addColumn<int>("zeros");
    // With 1000 zeros, all 21000 bytes so far fit in the window of 32768, so later blocks can
    // still copy from the text. After 70000 zeros nothing but zeros is left in it.
    QTest::newRow("a short run: the window keeps what came before") << 1000;
    QTest::newRow("a long run: the window is all zeros") << 70000;
}

void tst_ZipWriter::checkGoesOnAfterAZeroRun()
{
    // After a run of zeros the check hands the stream back to inflate, whose
    // window must hold what it would have held: text, the run, then blocks
    // that copy from both (zlib made them with that window as dictionary).
    QFETCH(int, zeros);
    const std::string text = textBytes(20000, 3);
    std::string stream;
    // Appends `input` as raw deflate to the stream. Every call starts a new compressor that knows
    // nothing of the calls before, so what the reader's window will hold at that point has to be
    // given as the dictionary.
    const auto deflateWith = [&stream](const std::string& dictionary, const std::string& input, int flush) {
        z_stream z {};
        QVERIFY(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK);
        if (!dictionary.empty())
            QVERIFY(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                                         static_cast<uInt>(dictionary.size()))
                    == Z_OK);
        // Room for the whole result in one call, with some bytes more for the marker that a flush
        // adds. The check on avail_in makes sure that nothing was left over.
        std::string out(deflateBound(&z, static_cast<uLong>(input.size())) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        z.avail_in = static_cast<uInt>(input.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        QVERIFY(deflate(&z, flush) != Z_STREAM_ERROR);
        QCOMPARE(z.avail_in, 0u);
        stream += out.substr(0, out.size() - z.avail_out);
        deflateEnd(&z);
    };
    deflateWith({}, text, Z_SYNC_FLUSH);  // ends on a byte boundary, not final
    ByteBuffer run;
    // Asks for a run that does not close the stream, since another block follows. It can be
    // appended as whole bytes because the sync flush before it ended on a byte boundary.
    zeroRunPart(std::uint64_t(zeros), false, run);
    stream.append(reinterpret_cast<const char*>(run.data.get()), run.size);
    const std::string before = text + std::string(std::size_t(zeros), '\0');
    // The 300 zeros can be copied from the run. The first text can be copied from before the run
    // only if the run is short; the second can be copied from the first in either case.
    const std::string after = std::string(300, '\0') + text + text;
    // Deflate looks back 32768 bytes at most, so only the end of what came before is given. The
    // short case has 21000 bytes in all and gives them whole.
    deflateWith(before.substr(before.size() - std::min<std::size_t>(before.size(), 32768)), after, Z_FINISH);
    const std::string content = before + after;

    namespace zf = salvenda::backup::zipformat;
    zf::EntryRecord entry;
    entry.name = "mezcla.bin";
    entry.method = zf::kDeflated;
    entry.crc = crc32Of(reinterpret_cast<const std::byte*>(content.data()), content.size());
    entry.compressedSize = stream.size();
    entry.uncompressedSize = content.size();
    entry.unixMode = zf::unixMode(zf::EntryKind::File, 0644);
    // The archive is put together by hand: local header, stream, central record, end records. The
    // offset of the directory is noted before the directory is appended, since the end records
    // must point to its start.
    std::vector<std::byte> bytes = zf::localHeader(entry);
    const auto* streamBytes = reinterpret_cast<const std::byte*>(stream.data());
    bytes.insert(bytes.end(), streamBytes, streamBytes + stream.size());
    std::vector<std::byte> central;
    zf::appendCentralRecord(central, entry);
    const std::uint64_t centralAt = bytes.size();
    bytes.insert(bytes.end(), central.begin(), central.end());
    const std::vector<std::byte> end = zf::endRecords(1, centralAt, central.size());
    bytes.insert(bytes.end(), end.begin(), end.end());
    const fs::path archive = root_ / "mezcla.zip";
    writeBytes(archive, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

    // Python reads the archive first. If the handmade stream itself were wrong, the test would
    // fail here and not blame the check.
    const Run python = runTool("python3", {"-c", testsupport::kPythonZipTest, QString::fromStdString(utf8(archive))});
    QVERIFY2(python.exitCode == 0, qPrintable(python.output));
    CheckOptions inPieces;
    inPieces.wholeLimit = 0;
    for (const CheckOptions& options : {inPieces, CheckOptions {}}) {
        const ArchiveCheck check = checkArchive(utf8(archive), options);
        QVERIFY2(check.ok(), check.fault ? describeFault(*check.fault).c_str() : "cancelled");
    }
}

void tst_ZipWriter::attributesGoInTheLowByte_data()
{
    // What Windows says of a node, and the low byte of the external
    // attributes: the MS-DOS attributes beside the Unix mode.
    QTest::addColumn<int>("kind");  // a NodeType
    QTest::addColumn<uint>("attributes");
    QTest::addColumn<uint>("lowByte");
    const int folder = int(salvenda::platform::NodeType::Folder);
    const int link = int(salvenda::platform::NodeType::Link);
    // Where there are no Windows attributes, a folder still gets 0x10, the MS-DOS mark of a
    // directory.
    QTest::newRow("folder without attributes (Linux)") << folder << 0u << 0x10u;
    QTest::newRow("plain folder") << folder << 0x10u << 0x10u;
    QTest::newRow("hidden system folder") << folder << 0x16u << 0x16u;
    // 0x2031 is 0x2000 (not indexed), 0x20 (archive), 0x10 (directory) and 0x01 (read-only). Only
    // the last two are kept, which gives 0x11.
    QTest::newRow("read-only folder, archive and indexing bits dropped") << folder << 0x2031u << 0x11u;
    // 0x402 is a reparse point (0x400) that is hidden (0x02). The first does not fit in the low
    // byte, and a link gets no directory mark.
    QTest::newRow("hidden link") << link << 0x402u << 0x02u;
}

void tst_ZipWriter::attributesGoInTheLowByte()
{
    QFETCH(int, kind);
    QFETCH(uint, attributes);
    QFETCH(uint, lowByte);
    const fs::path source = root_ / "arbol";
    fs::create_directories(source / "sub");
    TreeListing listing;
    QVERIFY(!listArchiveTree(utf8(source), {}, nullptr, listing).cancelled);
    const auto nodeType = static_cast<salvenda::platform::NodeType>(kind);
    if (nodeType == salvenda::platform::NodeType::Link) {
        if (!testsupport::makeLink("sub", utf8(source / "enlace"), true))
            QSKIP(kNoLinks);
        // The first listing was made before the link existed, so the folder is walked again into
        // an empty one.
        listing = {};
        QVERIFY(!listArchiveTree(utf8(source), {}, nullptr, listing).cancelled);
    }
    // The walk's node, as it would be on Windows.
    const std::string name = nodeType == salvenda::platform::NodeType::Link ? "arbol/enlace" : "arbol/sub/";
    // In a listing the names of folders end in a slash and those of links do not, hence the two
    // forms of the name.
    const auto item = std::find_if(listing.items.begin(), listing.items.end(),
                                   [&](const TreeItem& candidate) { return candidate.name == name; });
    QVERIFY(item != listing.items.end());
    // The attributes are put into the listing by hand between walk and packing, so these rows give
    // the same result on systems that have no such attributes.
    item->info.attributes = attributes;
    const fs::path archive = root_ / "arbol.zip";
    std::atomic<bool> cancel {false};
    QVERIFY(packListing(std::move(listing), utf8(archive), {}, {}, cancel).ok());
    const Run run = runTool("python3", {"-c",
                                        "import sys, zipfile\n"
                                        "i = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])\n"
                                        "print(i.external_attr & 0xFF, i.external_attr >> 16, i.create_system)\n",
                                        QString::fromStdString(utf8(archive)), QString::fromStdString(name)});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    const QStringList fields = run.output.trimmed().split(' ');
    QCOMPARE(fields.size(), 3);
    QCOMPARE(fields[0].toUInt(), lowByte);
    // The Unix mode stays beside it, and the archive stays one made on Unix.
    const uint type = nodeType == salvenda::platform::NodeType::Link ? 0120000u : 0040000u;
    // 0170000 masks the file type out of the mode, so the permission bits, which may differ
    // between systems, play no part.
    QCOMPARE(fields[1].toUInt() & 0170000u, type);
    QCOMPARE(fields[2], QStringLiteral("3"));

#ifdef _WIN32
    // A real file Windows calls hidden and read-only.
    const fs::path file = source / "oculto.txt";
    writeBytes(file, "no se ve");
    QVERIFY(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    const fs::path second = root_ / "oculto.zip";
    QVERIFY(packFolder(utf8(source), utf8(second), {}, {}, cancel).ok());
    const Run real =
        runTool("python3", {"-c",
                            "import sys, zipfile\n"
                            "print(zipfile.ZipFile(sys.argv[1]).getinfo('arbol/oculto.txt').external_attr)\n",
                            QString::fromStdString(utf8(second))});
    QVERIFY2(real.exitCode == 0, qPrintable(real.output));
    // 0100444 is a regular file that nobody may write, and 0x03 is read-only (0x01) with hidden
    // (0x02). The archive bit that Windows sets on new files must not show up.
    QCOMPARE(real.output.trimmed().toUInt(), (0100444u << 16) | 0x03u);
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
}

void tst_ZipWriter::unreadableFileIsSkipped()
{
#ifdef _WIN32
    // Windows refuses by sharing, not by a mode: another program holds the
    // file, and the folder, without sharing them.
    const fs::path source = root_ / "datos";
    writeBytes(source / "legible.txt", "readable");
    writeBytes(source / "secreto.txt", "held by another program");
    writeBytes(source / "cerrada" / "dentro.txt", "inside a held folder");
    // The archive goes to a folder outside the tree, so the listing holds only what the test put
    // there.
    const fs::path archive = root_ / "copias" / "datos.zip";
    fs::create_directories(archive.parent_path());
    testsupport::HeldFile heldFile(utf8(source / "secreto.txt"));
    testsupport::HeldFile heldFolder(utf8(source / "cerrada"));
    QVERIFY(heldFile.held() && heldFolder.held());
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(utf8(source), utf8(archive), {}, {}, cancel);
    heldFile.release();
    heldFolder.release();
    QStringList lines;
    for (const auto& issue : result.issues)
        lines << QString::fromStdString(std::string(issueKindName(issue.kind)) + "|" + issue.path + "|"
                                        + conditionName(issue.error.condition()));
    QVERIFY2(result.ok(), result.failure ? failureCauseName(result.failure->cause) : "cancelled");
    const std::string busy = conditionName(Condition::Busy);
    QVERIFY2(lines.contains(QString::fromStdString("unreadable|" + utf8(source / "secreto.txt") + "|" + busy)),
             qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains(QString::fromStdString("folder unreadable|" + utf8(source / "cerrada") + "|" + busy)),
             qPrintable(lines.join('\n')));
    verifyReaders(archive, 3);  // datos/, legible.txt, cerrada/ (stored empty), not the held file
    const auto byName = methods(archive);
    QVERIFY(byName.count("datos/legible.txt"));
    QVERIFY(!byName.count("datos/secreto.txt"));
#else
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part of the test as nobody; file modes do not stop root");
    const fs::path world = testsupport::worldTempDir("tst_zipwriter");
    const fs::path source = world / "datos";
    writeBytes(source / "legible.txt", "readable");
    writeBytes(source / "secreto.txt", "not for nobody");
    fs::create_directories(source / "cerrada");
    writeBytes(source / "cerrada" / "dentro.txt", "inside a closed folder");
    ::chmod((source / "secreto.txt").c_str(), 0600);
    ::chmod((source / "cerrada").c_str(), 0700);
    // The target folder is handed to the user that packs: only the reading may fail in this test,
    // not the creation of the archive.
    fs::create_directories(world / "copias");
    ::chown((world / "copias").c_str(), testsupport::kNobody, testsupport::kNobody);
    const fs::path archive = world / "copias" / "datos.zip";

    // Only the packing runs as nobody. Its outcome comes back as text, "ok" or "failed" and then
    // one line for each issue, and all checks are made here with full rights.
    const auto child = testsupport::runAsNobody([&] {
        std::atomic<bool> cancel {false};
        const ZipResult result = packFolder(utf8(source), utf8(archive), {}, {}, cancel);
        std::string text = result.ok() ? "ok" : "failed";
        for (const auto& issue : result.issues)
            text += "\n" + std::string(issueKindName(issue.kind)) + "|" + issue.path + "|"
                    + salvenda::platform::conditionName(issue.error.condition());
        return text;
    });
    QVERIFY2(child.ran, child.failure.c_str());
    const std::string denied = conditionName(Condition::AccessDenied);
    const QStringList lines = QString::fromStdString(child.report).split('\n');
    QCOMPARE(lines.value(0), QString("ok"));
    QVERIFY2(lines.contains(QString::fromStdString("unreadable|" + (source / "secreto.txt").string() + "|" + denied)),
             qPrintable(lines.join('\n')));
    // A folder that cannot be listed is one issue for the folder itself. What lies inside is
    // unknown to the walk, so dentro.txt is not mentioned anywhere.
    QVERIFY2(
        lines.contains(QString::fromStdString("folder unreadable|" + (source / "cerrada").string() + "|" + denied)),
        qPrintable(lines.join('\n')));
    verifyReaders(archive, 3);  // datos/, legible.txt, cerrada/ (stored empty), no secret
    const auto byName = methods(archive);
    QVERIFY(byName.count("datos/legible.txt"));
    QVERIFY(!byName.count("datos/secreto.txt"));
    // This folder is not the one init() made, so cleanup() does not remove it.
    fs::remove_all(world);
#endif
}

// A run that cannot put its archive in place must fail with the path and the reason, leave the
// earlier archive byte for byte as it was and leave no temporary file beside it.
void tst_ZipWriter::unwritableTargetFails()
{
#ifdef _WIN32
    // What refuses the replacement on Windows is another program holding
    // the old archive without sharing it.
    const fs::path source = root_ / "datos";
    writeBytes(source / "a.txt", "a");
    const fs::path archive = root_ / "copias" / "datos.zip";
    fs::create_directories(archive.parent_path());
    const std::string previous = makePreviousArchive(archive);
    testsupport::HeldFile held(utf8(archive));
    QVERIFY(held.held());
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(utf8(source), utf8(archive), {}, {}, cancel);
    held.release();
    QVERIFY(result.failure);
    // Here the refusal concerns the archive itself: the folder accepts new files, but the name is
    // held by someone else.
    QCOMPARE(result.failure->path + "|" + conditionName(result.failure->error.condition()),
             utf8(archive) + "|" + conditionName(Condition::Busy));
    QVERIFY(readAll(archive) == previous);
    QVERIFY(noTemporaryLeft(archive.parent_path()));
#else
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part of the test as nobody; file modes do not stop root");
    const fs::path world = testsupport::worldTempDir("tst_zipwriter");
    const fs::path source = world / "datos";
    writeBytes(source / "a.txt", "a");
    fs::create_directories(world / "copias");
    const fs::path archive = world / "copias" / "datos.zip";
    const std::string previous = makePreviousArchive(archive);
    ::chmod(archive.c_str(), 0666);  // even a writable archive is only replaced through its folder

    const auto child = testsupport::runAsNobody([&] {
        std::atomic<bool> cancel {false};
        const ZipResult result = packFolder(utf8(source), utf8(archive), {}, {}, cancel);
        return result.failure ? result.failure->path + "|" + conditionName(result.failure->error.condition())
                              : std::string("no failure");
    });
    QVERIFY2(child.ran, child.failure.c_str());
    // The failure names the folder and not the archive: nobody may not create anything in it,
    // while the archive file alone would have allowed writing.
    QCOMPARE(child.report, (world / "copias").string() + "|" + conditionName(Condition::AccessDenied));
    QVERIFY(readAll(archive) == previous);
    QVERIFY(noTemporaryLeft(archive.parent_path()));
    fs::remove_all(world);
#endif
}

void tst_ZipWriter::fullDiskKeepsPreviousArchive_data()
{
    QTest::addColumn<int>("failingWrite");
    QTest::newRow("first write") << 0;
    QTest::newRow("a middle write") << 2;
    // How many writes a run makes is not known beforehand, so -1 only marks the row; the test
    // replaces it with a real number.
    QTest::newRow("the last write") << -1;  // found by a clean run first
}

void tst_ZipWriter::fullDiskKeepsPreviousArchive()
{
    QFETCH(int, failingWrite);
    const fs::path source = root_ / "datos";
    writeBytes(source / "grande.bin", randomBytes(5 << 20, 1));
    writeBytes(source / "texto.txt", textBytes(100000, 2));
    const fs::path archive = root_ / "copias" / "datos.zip";
    fs::create_directories(archive.parent_path());
    const std::string previous = makePreviousArchive(archive);
    std::atomic<bool> cancel {false};

    // Packs the same tree once without a fault and counts. With nine writes, numbered 0 to 8, the
    // number to fail would be 8. The trial goes to another folder, so the earlier archive is not
    // touched by it.
    if (failingWrite < 0) {
        std::uint64_t writes = 0;
        ZipOptions counting;
        counting.writeFault = [&](std::uint64_t) {
            ++writes;
            return SystemError();
        };
        const fs::path scratch = root_ / "scratch.zip";
        QVERIFY(packFolder(utf8(source), utf8(scratch), counting, {}, cancel).ok());
        // More than three writes make sure that number 2, the middle one of the other row, is
        // neither the first nor the last.
        QVERIFY(writes > 3);
        failingWrite = static_cast<int>(writes - 1);
    }
    ZipOptions options;
    options.writeFault = [&](std::uint64_t write) {
        return write == std::uint64_t(failingWrite) ? SystemError::of(SystemError::Condition::NoSpace) : SystemError();
    };
    const ZipResult result = packFolder(utf8(source), utf8(archive), options, {}, cancel);
    QVERIFY(result.failure);
    QCOMPARE(result.failure->error.condition(), Condition::NoSpace);
    // The user knows the archive's name, so the failure must give that one and not the name of the
    // temporary file in which the write failed.
    QCOMPARE(result.failure->path, utf8(archive));
    QVERIFY(readAll(archive) == previous);
    QVERIFY(noTemporaryLeft(archive.parent_path()));
}

void tst_ZipWriter::fullTmpfsKeepsPreviousArchive()
{
    // The same on a really full file system, where the machine lets us
    // mount one.
    const fs::path mountPoint = root_ / "lleno";
    fs::create_directories(mountPoint);
#ifdef _WIN32
    // Under Wine the Linux system mounts it at the folder's own Linux path.
    if (!testsupport::underWine())
        QSKIP("no small drive to fill here; the write seam covers a full disk");
    const std::string hostMountPoint = testsupport::hostPath(utf8(mountPoint));
    const testsupport::HostRun mounted =
        testsupport::runOnHost({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", hostMountPoint});
    if (mounted.exitCode != 0)
        QSKIP(qPrintable(QString("cannot mount a small tmpfs here (%1); the write seam covers a full disk")
                             .arg(QString::fromStdString(mounted.output).trimmed())));
    const auto unmount = [&] { testsupport::runOnHost({"umount", "-l", hostMountPoint}); };
#else
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        QSKIP(qPrintable(QString("cannot mount a small tmpfs here (%1); the write seam covers a full disk")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    // Detached lazily, so the mount goes away from the tree even if something in it is still open.
    const auto unmount = [&] { ::umount2(mountPoint.c_str(), MNT_DETACH); };
#endif
    const fs::path source = root_ / "datos";
    // Three MiB of random bytes cannot be packed into a file system of one MiB, whatever the
    // level. The earlier archive of about 5000 bytes does fit.
    writeBytes(source / "grande.bin", randomBytes(3 << 20, 1));
    const fs::path archive = mountPoint / "datos.zip";
    const std::string previous = makePreviousArchive(archive);
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(utf8(source), utf8(archive), {}, {}, cancel);
    // Both facts are taken while the file system is still mounted, for its content goes with it.
    // The checks come after the unmounting, because a failed one returns at once and would leave
    // the mount behind.
    const bool sameArchive = readAll(archive) == previous;
    const bool clean = noTemporaryLeft(mountPoint);
    unmount();
    QVERIFY(result.failure);
    QCOMPARE(result.failure->error.condition(), Condition::NoSpace);
    QVERIFY(sameArchive);
    QVERIFY(clean);
}

void tst_ZipWriter::cancelKeepsPreviousArchive()
{
    const fs::path source = root_ / "datos";
    for (int i = 0; i < 8; ++i)
        writeBytes(source / ("parte " + std::to_string(i) + ".txt"), textBytes(4 << 20, static_cast<unsigned>(i)));
    const fs::path archive = root_ / "copias" / "datos.zip";
    fs::create_directories(archive.parent_path());
    const std::string previous = makePreviousArchive(archive);
    std::atomic<bool> cancel {false};
    ZipOptions options;
    options.writeFault = [&](std::uint64_t write) {
        // Sets the same flag that was passed to packFolder, at its fourth write, so part of the
        // archive is already on disk when the writer notices.
        if (write == 3)
            cancel = true;  // as the window's cancel button would, halfway through
        return SystemError();
    };
    const ZipResult result = packFolder(utf8(source), utf8(archive), options, {}, cancel);
    QVERIFY(result.cancelled);
    // Cancelling is an outcome of its own: it may not be reported as a failure as well.
    QVERIFY(!result.failure);
    QVERIFY(readAll(archive) == previous);
    QVERIFY(noTemporaryLeft(archive.parent_path()));
}

void tst_ZipWriter::killedRunLeavesOnlyItsLeftover()
{
    const fs::path source = root_ / "datos";
    for (int i = 0; i < 4; ++i)
        writeBytes(source / ("parte " + std::to_string(i) + ".txt"), textBytes(4 << 20, static_cast<unsigned>(i)));
    const fs::path archive = root_ / "copias" / "datos.zip";
    fs::create_directories(archive.parent_path());
    const std::string previous = makePreviousArchive(archive);

    testsupport::Child child;
    // start() gives back what the child said first. The "k" means that it has made its two writes
    // and now waits, so the kill always hits a run in progress.
    QCOMPARE(
        child.start("packUntilKilled", {QString::fromStdString(utf8(source)), QString::fromStdString(utf8(archive))}),
        QByteArray("k"));
    QVERIFY(child.kill());
    QVERIFY(readAll(archive) == previous);
    // If the killed run had left nothing, the rest of the test would pass without proving
    // anything.
    QVERIFY2(!noTemporaryLeft(archive.parent_path()), "the killed run should have left its temporary file");

    // A temporary file of another archive in the same folder is not ours to remove.
    writeBytes(archive.parent_path() / ".otro.zip.partial-abcdef", "someone else's");

    std::atomic<bool> cancel {false};
    // The next run for the same archive must remove what the killed one left, as well as its own
    // temporary file.
    const ZipResult result = packFolder(utf8(source), utf8(archive), {}, {}, cancel);
    QVERIFY(result.ok());
    verifyReaders(archive, 5);
    int leftovers = 0;
    for (const auto& item : fs::directory_iterator(archive.parent_path()))
        leftovers += item.path().filename().string().find(".partial-") != std::string::npos;
    // The one left is the file of the other archive. None would mean that the run removes what
    // belongs to others, two that the killed run's file stayed.
    QCOMPARE(leftovers, 1);
    QVERIFY(fs::exists(archive.parent_path() / ".otro.zip.partial-abcdef"));
}

void tst_ZipWriter::timesOutsideTheTimestampRange_data()
{
    QTest::addColumn<qint64>("mtime");
    QTest::addColumn<bool>("stamped");  // the extended timestamp field is written
    QTest::addColumn<bool>("dos1980");  // the DOS time is 1980-01-01 00:00
    // 1950-01-01. A time before 1970 is negative and fits neither field: the timestamp is left out
    // and the DOS time stops at its lower end.
    QTest::newRow("1950: before the epoch") << qint64(-631152000) << false << true;
    QTest::newRow("one second before the epoch") << qint64(-1) << false << true;
    // The first time the timestamp can hold, so it is written as 0, while the DOS date, which
    // starts in 1980, is raised to its first day.
    QTest::newRow("the epoch") << qint64(0) << true << true;
    QTest::newRow("2001") << qint64(1000000000) << true << false;
    // 2147483647 is 2^31 - 1, the last value that reads the same as signed and as unsigned.
    QTest::newRow("last second of 2038-01-19") << qint64(2147483647) << true << false;
    QTest::newRow("one second later") << qint64(2147483648) << false << false;
}

void tst_ZipWriter::timesOutsideTheTimestampRange()
{
    // Readers take the field as signed or unsigned: a time outside 0 to
    // 2^31 - 1 would come back as 2038 or 2106; the DOS time alone is better.
    namespace zf = salvenda::backup::zipformat;
    QFETCH(qint64, mtime);
    QFETCH(bool, stamped);
    QFETCH(bool, dos1980);
    zf::EntryRecord entry;
    entry.name = "viejo.txt";
    entry.mtime = mtime;
    const auto local = zf::localHeader(entry);
    std::vector<std::byte> central;
    zf::appendCentralRecord(central, entry);
    const auto u16 = [](const std::vector<std::byte>& b, std::size_t at) {
        return std::to_integer<unsigned>(b[at]) | (std::to_integer<unsigned>(b[at + 1]) << 8);
    };
    // Walks the extra field block by block: two bytes of id, two of length, then the data. It goes
    // on past other blocks, so the stamp may stand anywhere among them, and it stops before a
    // block whose header would reach beyond the field.
    const auto hasStamp = [&](const std::vector<std::byte>& record, std::size_t nameAt, std::size_t extraLengthAt) {
        const std::size_t extraAt = nameAt + entry.name.size();
        for (std::size_t at = extraAt; at + 4 <= extraAt + u16(record, extraLengthAt); at += 4 + u16(record, at + 2)) {
            if (u16(record, at) == 0x5455)
                return true;
        }
        return false;
    };
    // The name begins at byte 30 of a local header and 46 of a central record; the length of the
    // extra field stands at 28 and 30. Both records must agree, since some readers take the time
    // from one and some from the other.
    QCOMPARE(hasStamp(local, 30, 28), stamped);
    QCOMPARE(hasStamp(central, 46, 30), stamped);
    if (dos1980) {
        // 0x0021 is year 0 (1980) in the high bits, month 1 shifted by five, which is 32, and day
        // 1.
        QCOMPARE(u16(local, 12), 0x0021u);  // date: 1980-01-01
        QCOMPARE(u16(local, 10), 0u);  // time: 00:00:00
    } else {
        // The year has the highest bits of the field, so any later date is a larger number. This
        // holds whatever the local time zone is.
        QVERIFY(u16(local, 12) > 0x0021u);
    }
}

// The test program also serves as its own child: under this name it runs packUntilKilled instead
// of the tests. The name must match the one that killedRunLeavesOnlyItsLeftover gives to start().
SALVENDA_TEST_MAIN_WITH_CHILDREN(tst_ZipWriter, {{"packUntilKilled", packUntilKilled}})
#include "tst_zipwriter.moc"
