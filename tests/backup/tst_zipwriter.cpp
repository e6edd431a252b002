// The built-in ZIP writer, checked against the archive readers other people
// use: every archive made here must pass unzip -t, 7zz t, Python's zipfile
// and bsdtar, and unzip must give back the same bytes, names, times and
// permissions. Failures are caused on purpose: unreadable files, an
// unwritable target, a full disk (a write seam), cancel and SIGKILL.

#include "backup/deflatepiece.h"
#include "backup/zipformat.h"
#include "backup/zipwriter.h"
#include "support/asuser.h"
#include "support/conditions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

using namespace salvenda::backup;
using salvenda::platform::conditionName;
using salvenda::platform::SystemError;
using Condition = SystemError::Condition;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(random());
    return out;
}

void setTime(const fs::path& path, std::time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct Run {
    int exitCode = -1;
    QString output;
};

Run runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(300000))
        return run;
    run.output = QString::fromUtf8(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

const char* const kPythonTest = "import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "bad = z.testzip()\n"
                                "if bad: print('bad entry', bad); sys.exit(1)\n"
                                "print(len(z.infolist()))\n";

// Methods by name from Python's reading of the central directory (one JSON
// pair per line, so names with line breaks survive the trip).
std::map<std::string, int> methods(const fs::path& archive)
{
    const Run run = runTool("python3", {"-c",
                                        "import sys, json, zipfile\n"
                                        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                        "    print(json.dumps([i.compress_type, i.filename]))\n",
                                        QString::fromStdString(archive.string())});
    std::map<std::string, int> result;
    for (const auto& line : run.output.split('\n', Qt::SkipEmptyParts)) {
        const QJsonArray pair = QJsonDocument::fromJson(line.toUtf8()).array();
        result[pair.at(1).toString().toStdString()] = pair.at(0).toInt();
    }
    return result;
}

bool noTemporaryLeft(const fs::path& folder)
{
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().filename().string().find(".partial-") != std::string::npos)
            return false;
    }
    return true;
}

// Every entry of the tree below `root`: type, bytes or link target, mode and
// modification time, keyed by relative path.
std::map<std::string, std::string> describeTree(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st { };
        ::lstat(it->path().c_str(), &st);
        std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtime) + " ";
        if (S_ISREG(st.st_mode))
            text += readAll(it->path());
        else if (S_ISLNK(st.st_mode))
            text += fs::read_symlink(it->path()).string();
        out[fs::relative(it->path(), root).string()] = text;
    }
    return out;
}

}  // namespace

class tst_ZipWriter : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readersAgreeAndContentComesBack_data();
    void readersAgreeAndContentComesBack();
    void compressedDataIsStored();
    void linksAreStoredNotFollowed();
    void packsAListingWalkedBefore();
    void changesDuringTheRun();
    void manyEntriesUseZip64();
    void fileOver4GiBUsesZip64();
    void offsetsBeyond4GiBUseZip64();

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
    void verifyReaders(const fs::path& archive, int expectedEntries = -1);
    // A previous archive in the target folder, to show it survives.
    std::string makePreviousArchive(const fs::path& archive);

    QTemporaryDir* dir_ = nullptr;
    fs::path root_;
};

void tst_ZipWriter::init()
{
    dir_ = new QTemporaryDir(QDir::tempPath() + "/tst_zipwriter-XXXXXX");
    QVERIFY2(dir_->isValid(), qPrintable(dir_->errorString()));
    root_ = dir_->path().toStdString();
}

void tst_ZipWriter::cleanup()
{
    delete dir_;
    dir_ = nullptr;
}

void tst_ZipWriter::verifyReaders(const fs::path& archive, int expectedEntries)
{
    const QString path = QString::fromStdString(archive.string());
    Run run = runTool("unzip", {"-t", "-qq", path});
    QVERIFY2(run.exitCode == 0, qPrintable("unzip -t: " + run.output.left(2000)));
    run = runTool("7zz", {"t", path});
    QVERIFY2(run.exitCode == 0, qPrintable("7zz t: " + run.output.right(2000)));
    run = runTool("python3", {"-c", kPythonTest, path});
    QVERIFY2(run.exitCode == 0, qPrintable("python zipfile: " + run.output.left(2000)));
    if (expectedEntries >= 0)
        QCOMPARE(run.output.trimmed().toInt(), expectedEntries);
    run = runTool("bsdtar", {"-tf", path});
    QVERIFY2(run.exitCode == 0, qPrintable("bsdtar -tf: " + run.output.right(2000)));
}

std::string tst_ZipWriter::makePreviousArchive(const fs::path& archive)
{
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
    QTest::newRow("many small pieces") << (64 << 10) << 6 << 0;
    QTest::newRow("small pieces, fastest level, one thread") << (64 << 10) << 1 << 1;
    QTest::newRow("small pieces, best level") << (64 << 10) << 12 << 2;
}

void tst_ZipWriter::readersAgreeAndContentComesBack()
{
    QFETCH(int, chunkSize);
    QFETCH(int, level);
    QFETCH(int, threads);

    const fs::path source = root_ / "home" / "Documentos";
    writeBytes(source / "carta.txt", textBytes(5000, 1));
    writeBytes(source / "vacío.txt", "");
    writeBytes(source / "año 2024" / "señal & ruido 100%.txt", textBytes(70000, 2));
    writeBytes(source / "año 2024" / "it's \"quoted\".csv", textBytes(300, 3));
    writeBytes(source / "año 2024" / "línea\nnueva.txt", "two lines\n");
    writeBytes(source / "grandes" / "mezcla.bin",
               textBytes(300000, 4) + randomBytes(200000, 5) + textBytes(131072, 6) + randomBytes(65536, 7));
    writeBytes(source / "grandes" / "justo dos piezas.txt", textBytes(2 * 65536, 8));
    writeBytes(source / "grandes" / "una más.txt", textBytes(65537, 9));
    writeBytes(source / "grandes" / "foto.jpg", randomBytes(150000, 10));
    fs::create_directories(source / "vacía" / "más vacía");
    ::chmod((source / "carta.txt").c_str(), 0600);
    ::chmod((source / "año 2024" / "it's \"quoted\".csv").c_str(), 0755);
    ::chmod((source / "vacía").c_str(), 0700);
    std::time_t stamp = 1000000000;
    for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it)
        setTime(it->path(), stamp += 3601);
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
    const ZipResult result = packFolder(source.string(), archive.string(), options, callbacks, cancel);

    QVERIFY2(result.ok(), result.failure ? result.failure->reason.c_str() : "cancelled");
    QVERIFY(result.issues.empty());
    QVERIFY(readAll(archive) != previous);
    QVERIFY(noTemporaryLeft(archive.parent_path()));
    QVERIFY(!reports.empty());
    QCOMPARE(reports.back().bytesDone, reports.back().bytesTotal);
    QCOMPARE(reports.back().bytesTotal, result.bytesIn);

    // Documentos/ plus 3 folders inside it, 2 empty ones, 9 files.
    verifyReaders(archive, 1 + 4 + 9);

    const fs::path out = root_ / "out";
    fs::create_directories(out);
    const Run unzip =
        runTool("unzip", {"-q", QString::fromStdString(archive.string()), "-d", QString::fromStdString(out.string())});
    QVERIFY2(unzip.exitCode == 0, qPrintable(unzip.output));
    // unzip rewrites a line break in a name on extraction (its choice, not
    // the archive's); that name is checked in the archive's listing below.
    const std::string lineBreak = "año 2024/línea\nnueva.txt";
    auto expected = describeTree(source);
    expected.erase(lineBreak);
    auto actual = describeTree(out / "Documentos");
    QCOMPARE(actual.size(), expected.size() + 1);
    for (const auto& [name, text] : expected) {
        QVERIFY2(actual.count(name), name.c_str());
        QVERIFY2(actual.at(name) == text, ("differs after extraction: " + name).c_str());
    }
    // The top folder is named by itself, relative to its parent.
    const auto names = methods(archive);
    QVERIFY(names.count("Documentos/"));
    QVERIFY(names.count("Documentos/vacía/más vacía/"));
    QVERIFY(names.count("Documentos/" + lineBreak));
    QVERIFY(names.count("Documentos/año 2024/it's \"quoted\".csv"));
}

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
    options.chunkSize = 1 << 20;
    const ZipResult result = packFolder(source.string(), archive.string(), options, {}, cancel);
    QVERIFY(result.ok());
    verifyReaders(archive);
    const auto byName = methods(archive);
    QCOMPARE(byName.at("datos/texto.txt"), 8);
    QCOMPARE(byName.at("datos/registro.log"), 8);
    QCOMPARE(byName.at("datos/foto.txt"), 0);
    QCOMPARE(byName.at("datos/video.mp4"), 0);
    QCOMPARE(byName.at("datos/diminuto.txt"), 0);  // deflate would not make it smaller
    QVERIFY(fs::file_size(archive) < 200000 + (3u << 20) + (3u << 20) / 3);
}

void tst_ZipWriter::linksAreStoredNotFollowed()
{
    const fs::path source = root_ / "arbol";
    writeBytes(source / "a.txt", "a");
    writeBytes(root_ / "fuera" / "secreto.txt", "outside the tree");
    fs::create_symlink("..", source / "bucle");
    fs::create_symlink("/", source / "raíz");
    fs::create_symlink(root_ / "fuera", source / "fuera");
    fs::create_symlink("a.txt", source / "enlace a archivo");
    fs::create_symlink("no existe", source / "roto");
    const fs::path archive = root_ / "arbol.zip";
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(source.string(), archive.string(), {}, {}, cancel);
    QVERIFY(result.ok());
    QVERIFY(result.issues.empty());
    verifyReaders(archive, 7);
    QVERIFY(fs::file_size(archive) < 2000);

    const fs::path out = root_ / "out";
    fs::create_directories(out);
    QCOMPARE(
        runTool("unzip", {"-q", QString::fromStdString(archive.string()), "-d", QString::fromStdString(out.string())})
            .exitCode,
        0);
    QCOMPARE(fs::read_symlink(out / "arbol" / "bucle").string(), std::string(".."));
    QCOMPARE(fs::read_symlink(out / "arbol" / "raíz").string(), std::string("/"));
    QCOMPARE(fs::read_symlink(out / "arbol" / "fuera"), root_ / "fuera");
    QCOMPARE(fs::read_symlink(out / "arbol" / "roto").string(), std::string("no existe"));
}

void tst_ZipWriter::packsAListingWalkedBefore()
{
    // The backup run walks a folder once and hands the listing over; the
    // archive it replaces may lie in that folder and is never packed.
    const fs::path source = root_ / "arbol";
    writeBytes(source / "a.txt", "a");
    writeBytes(source / "sub" / "b.txt", "bb");
    const fs::path archive = source / "arbol.zip";
    std::atomic<bool> cancel {false};
    QVERIFY(packFolder(source.string(), archive.string(), {}, {}, cancel).ok());

    TreeListing listing;
    QVERIFY(!listArchiveTree(source.string(), {}, &cancel, listing).cancelled);
    QCOMPARE(listing.items.size(), size_t(5));  // the archive of the first pack included
    const ZipResult result = packListing(std::move(listing), archive.string(), {}, {}, cancel);
    QVERIFY(result.ok());
    QVERIFY(result.issues.empty());
    QCOMPARE(result.filesPacked, std::uint64_t(2));
    verifyReaders(archive, 4);
    std::vector<std::string> names;
    for (const auto& [name, method] : methods(archive))
        names.push_back(name);
    QCOMPARE(names, (std::vector<std::string> {"arbol/", "arbol/a.txt", "arbol/sub/", "arbol/sub/b.txt"}));

    // The walk's issues come first in the result.
    QVERIFY(::mkfifo((source / "tubo").c_str(), 0644) == 0);
    TreeListing withPipe;
    listArchiveTree(source.string(), {}, &cancel, withPipe);
    const ZipResult again = packListing(std::move(withPipe), archive.string(), {}, {}, cancel);
    QVERIFY(again.ok());
    QCOMPARE(again.issues.size(), size_t(1));
    QCOMPARE(again.issues[0].kind, ZipIssueKind::SpecialFile);
    QCOMPARE(again.issues[0].path, (source / "tubo").string());
}

void tst_ZipWriter::changesDuringTheRun()
{
    // The first write to the archive happens while the large first file is
    // still being read and before the later files are opened.
    const fs::path source = root_ / "cambia";
    writeBytes(source / "a grande.txt", textBytes(40 << 20, 1));
    writeBytes(source / "b se va.txt", "soon gone");
    writeBytes(source / "c queda.txt", "stays");
    const fs::path archive = root_ / "cambia.zip";
    std::atomic<bool> cancel {false};
    ZipOptions options;
    options.writeFault = [&](std::uint64_t write) {
        if (write == 0) {
            fs::remove(source / "b se va.txt");
            std::ofstream grow(source / "a grande.txt", std::ios::app);
            grow << "more text appended while the file is read";
        }
        return SystemError();
    };
    const ZipResult result = packFolder(source.string(), archive.string(), options, {}, cancel);
    QVERIFY(result.ok());
    verifyReaders(archive, 3);
    std::map<std::string, ZipIssueKind> issues;
    for (const auto& issue : result.issues)
        issues[fs::path(issue.path).filename().string()] = issue.kind;
    QCOMPARE(issues.size(), std::size_t(2));
    QVERIFY(issues.at("b se va.txt") == ZipIssueKind::Vanished);
    QVERIFY(issues.at("a grande.txt") == ZipIssueKind::Changed);
    // Each says why: the system (nothing there now), or the writer.
    for (const auto& issue : result.issues) {
        if (issue.kind == ZipIssueKind::Vanished)
            QCOMPARE(issue.error.condition(), Condition::NotFound);
        else
            QVERIFY(!issue.error && !issue.reason.empty());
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
            const int fd = ::open((folder / std::to_string(f)).c_str(), O_CREAT | O_WRONLY, 0644);
            if (f % 100 == 0 && fd >= 0)
                ::write(fd, "x", 1);
            ::close(fd);
        }
    }
    const fs::path archive = root_ / "muchos.zip";
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(source.string(), archive.string(), {}, {}, cancel);
    QVERIFY(result.ok());
    QCOMPARE(result.entries, std::uint64_t(1 + kFolders + kFolders * kFiles));
    verifyReaders(archive, 1 + kFolders + kFolders * kFiles);
}

void tst_ZipWriter::fileOver4GiBUsesZip64()
{
    // A sparse file: no disk space, and zeros deflate quickly.
    const fs::path source = root_ / "grande";
    fs::create_directories(source);
    const std::uint64_t size = (std::uint64_t(4) << 30) + 123457;
    {
        const int fd = ::open((source / "disco.img").c_str(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::ftruncate(fd, static_cast<off_t>(size)), 0);
        QCOMPARE(::pwrite(fd, "inicio", 6, 0), ssize_t(6));
        QCOMPARE(::pwrite(fd, "medio", 5, static_cast<off_t>(size / 2 + 1)), ssize_t(5));
        QCOMPARE(::pwrite(fd, "fin", 3, static_cast<off_t>(size - 3)), ssize_t(3));
        ::close(fd);
    }
    writeBytes(source / "después.txt", "after the big one");
    const fs::path archive = root_ / "grande.zip";
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(source.string(), archive.string(), {}, {}, cancel);
    QVERIFY2(result.ok(), result.failure ? result.failure->reason.c_str() : "cancelled");
    QCOMPARE(result.bytesIn, size + 17);
    const QString path = QString::fromStdString(archive.string());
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
    const std::uint64_t zeros = (std::uint64_t(4) << 30) + (1 << 20);
    const std::string zeroChunk(1 << 20, '\0');
    const std::uint32_t chunkCrc = crc32Of(reinterpret_cast<const std::byte*>(zeroChunk.data()), zeroChunk.size());
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < zeros; done += zeroChunk.size())
        crc = crc32Join(crc, chunkCrc, zeroChunk.size());

    zf::EntryRecord first;
    first.name = "enorme/ceros.img";
    first.crc = crc;
    first.uncompressedSize = first.compressedSize = zeros;
    first.unixMode = S_IFREG | 0644;
    first.mtime = 1700000000;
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
    second.localOffset = firstHeader.size() + zeros;
    auto secondHeader = zf::localHeader(second);
    std::vector<std::byte> central;
    zf::appendCentralRecord(central, first);
    zf::appendCentralRecord(central, second);
    const std::uint64_t centralOffset = second.localOffset + secondHeader.size() + text.size();
    const auto end = zf::endRecords(2, centralOffset, central.size());
    {
        const int fd = ::open(archive.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        auto put = [&](const void* data, std::size_t size, std::uint64_t at) {
            return ::pwrite(fd, data, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
        };
        QVERIFY(put(firstHeader.data(), firstHeader.size(), 0));
        QVERIFY(put(secondHeader.data(), secondHeader.size(), second.localOffset));
        QVERIFY(put(text.data(), text.size(), second.localOffset + secondHeader.size()));
        QVERIFY(put(central.data(), central.size(), centralOffset));
        QVERIFY(put(end.data(), end.size(), centralOffset + central.size()));
        ::close(fd);
    }
    const QString path = QString::fromStdString(archive.string());
    const QString name = QString::fromStdString(second.name);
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
}

void tst_ZipWriter::unreadableFileIsSkipped()
{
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
    fs::create_directories(world / "copias");
    ::chown((world / "copias").c_str(), testsupport::kNobody, testsupport::kNobody);
    const fs::path archive = world / "copias" / "datos.zip";

    const auto child = testsupport::runAsNobody([&] {
        std::atomic<bool> cancel {false};
        const ZipResult result = packFolder(source.string(), archive.string(), {}, {}, cancel);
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
    QVERIFY2(
        lines.contains(QString::fromStdString("folder unreadable|" + (source / "cerrada").string() + "|" + denied)),
        qPrintable(lines.join('\n')));
    verifyReaders(archive, 3);  // datos/, legible.txt, cerrada/ (stored empty), no secret
    const auto byName = methods(archive);
    QVERIFY(byName.count("datos/legible.txt"));
    QVERIFY(!byName.count("datos/secreto.txt"));
    fs::remove_all(world);
}

void tst_ZipWriter::unwritableTargetFails()
{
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
        const ZipResult result = packFolder(source.string(), archive.string(), {}, {}, cancel);
        return result.failure ? result.failure->path + "|" + conditionName(result.failure->error.condition())
                              : std::string("no failure");
    });
    QVERIFY2(child.ran, child.failure.c_str());
    QCOMPARE(child.report, (world / "copias").string() + "|" + conditionName(Condition::AccessDenied));
    QVERIFY(readAll(archive) == previous);
    QVERIFY(noTemporaryLeft(archive.parent_path()));
    fs::remove_all(world);
}

void tst_ZipWriter::fullDiskKeepsPreviousArchive_data()
{
    QTest::addColumn<int>("failingWrite");
    QTest::newRow("first write") << 0;
    QTest::newRow("a middle write") << 2;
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

    if (failingWrite < 0) {
        std::uint64_t writes = 0;
        ZipOptions counting;
        counting.writeFault = [&](std::uint64_t) {
            ++writes;
            return SystemError();
        };
        const fs::path scratch = root_ / "scratch.zip";
        QVERIFY(packFolder(source.string(), scratch.string(), counting, {}, cancel).ok());
        QVERIFY(writes > 3);
        failingWrite = static_cast<int>(writes - 1);
    }
    ZipOptions options;
    options.writeFault = [&](std::uint64_t write) {
        return write == std::uint64_t(failingWrite) ? SystemError::of(SystemError::Condition::NoSpace) : SystemError();
    };
    const ZipResult result = packFolder(source.string(), archive.string(), options, {}, cancel);
    QVERIFY(result.failure);
    QCOMPARE(result.failure->error.condition(), Condition::NoSpace);
    QCOMPARE(result.failure->path, archive.string());
    QVERIFY(readAll(archive) == previous);
    QVERIFY(noTemporaryLeft(archive.parent_path()));
}

void tst_ZipWriter::fullTmpfsKeepsPreviousArchive()
{
    // The same on a really full file system, where the machine lets us
    // mount one.
    const fs::path mountPoint = root_ / "lleno";
    fs::create_directories(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        QSKIP(qPrintable(QString("cannot mount a small tmpfs here (%1); the write seam covers a full disk")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    const fs::path source = root_ / "datos";
    writeBytes(source / "grande.bin", randomBytes(3 << 20, 1));
    const fs::path archive = mountPoint / "datos.zip";
    const std::string previous = makePreviousArchive(archive);
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(source.string(), archive.string(), {}, {}, cancel);
    const bool sameArchive = readAll(archive) == previous;
    const bool clean = noTemporaryLeft(mountPoint);
    ::umount2(mountPoint.c_str(), MNT_DETACH);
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
        if (write == 3)
            cancel = true;  // as the window's cancel button would, halfway through
        return SystemError();
    };
    const ZipResult result = packFolder(source.string(), archive.string(), options, {}, cancel);
    QVERIFY(result.cancelled);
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

    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        std::atomic<bool> cancel {false};
        ZipOptions options;
        options.writeFault = [](std::uint64_t write) {
            if (write == 2)
                ::raise(SIGKILL);  // killed halfway, with part of the archive on disk
            return SystemError();
        };
        packFolder(source.string(), archive.string(), options, {}, cancel);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    QVERIFY(readAll(archive) == previous);
    QVERIFY2(!noTemporaryLeft(archive.parent_path()), "the killed run should have left its temporary file");

    // A temporary file of another archive in the same folder is not ours to remove.
    writeBytes(archive.parent_path() / ".otro.zip.partial-abcdef", "someone else's");

    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(source.string(), archive.string(), {}, {}, cancel);
    QVERIFY(result.ok());
    verifyReaders(archive, 5);
    int leftovers = 0;
    for (const auto& item : fs::directory_iterator(archive.parent_path()))
        leftovers += item.path().filename().string().find(".partial-") != std::string::npos;
    QCOMPARE(leftovers, 1);
    QVERIFY(fs::exists(archive.parent_path() / ".otro.zip.partial-abcdef"));
}

void tst_ZipWriter::timesOutsideTheTimestampRange_data()
{
    QTest::addColumn<qint64>("mtime");
    QTest::addColumn<bool>("stamped");  // the extended timestamp field is written
    QTest::addColumn<bool>("dos1980");  // the DOS time is 1980-01-01 00:00
    QTest::newRow("1950: before the epoch") << qint64(-631152000) << false << true;
    QTest::newRow("one second before the epoch") << qint64(-1) << false << true;
    QTest::newRow("the epoch") << qint64(0) << true << true;
    QTest::newRow("2001") << qint64(1000000000) << true << false;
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
    const auto hasStamp = [&](const std::vector<std::byte>& record, std::size_t nameAt, std::size_t extraLengthAt) {
        const std::size_t extraAt = nameAt + entry.name.size();
        for (std::size_t at = extraAt; at + 4 <= extraAt + u16(record, extraLengthAt); at += 4 + u16(record, at + 2)) {
            if (u16(record, at) == 0x5455)
                return true;
        }
        return false;
    };
    QCOMPARE(hasStamp(local, 30, 28), stamped);
    QCOMPARE(hasStamp(central, 46, 30), stamped);
    if (dos1980) {
        QCOMPARE(u16(local, 12), 0x0021u);  // date: 1980-01-01
        QCOMPARE(u16(local, 10), 0u);  // time: 00:00:00
    } else {
        QVERIFY(u16(local, 12) > 0x0021u);
    }
}

QTEST_GUILESS_MAIN(tst_ZipWriter)
#include "tst_zipwriter.moc"
