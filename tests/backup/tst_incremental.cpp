// Incremental runs: a folder whose archive carries the fingerprint of
// today's walk is not packed again and its archive stays as it was, byte for
// byte and time for time; any change of the folder, of what is left out or of
// the compression, a damaged or foreign archive, a full run, or an archive
// that missed a file makes the folder packed again. A kept archive's local
// headers and data are not read by the run: damage there is the mirror
// copy's read-back's to find. The run's bytes told
// with the packing guess the folders not walked yet and leave out the kept
// ones. A folder packed again copies the compressed data of its unchanged
// files from the previous archive, byte for byte, unless that archive has no
// identities for them, their data fail the check, or the run or its settings
// ask for everything anew.

#include "backup/archiveindex.h"
#include "backup/archivelabel.h"
#include "backup/backuprun.h"
#include "backup/mirrorcopyjob.h"
#include "backup/runjob.h"
#include "platform/fileaccess.h"

#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace salvenda::backup;
using salvenda::platform::NodeInfo;
using salvenda::platform::SystemError;

namespace {

enum class Change {
    FileAdded,
    FileRemoved,
    FileRenamed,
    FileGrown,
    FileShrunk,
    RewrittenSameSizeAndTime,  // only the change time tells
    ModeChanged,
    LinkRetargeted,
    LeaveOutChanged,
    CompressionChanged,
    OldArchiveWithoutFingerprint,
    ForeignArchive,
    TruncatedArchive,
    DamagedCentralDirectory,
    FullRun,
};

NodeInfo nodeOf(const QString& path)
{
    SystemError error;
    return salvenda::platform::examineNode(QDir::toNativeSeparators(path).toStdString(), error);
}

std::optional<ArchiveLabel> labelOf(const std::string& archive)
{
    SystemError error;
    const ArchiveIndex index = readArchiveIndex(archive, error);
    return index.readable ? parseArchiveLabel(index.comment) : std::nullopt;
}

enum class Reuse {
    OneFileChanged,
    OldArchiveWithoutIdentities,
    OldEntryDamaged,
    TwoOldEntriesDamaged,
    FullRun,
    CompressionChanged,
    LeaveOutChanged,
};

// The compressed data of every entry of the ZIP archive `bytes`, by name.
std::map<std::string, QByteArray> rawData(const std::string& archive)
{
    SystemError error;
    const ArchiveIndex index = readArchiveIndex(archive, error);
    const QByteArray bytes = testsupport::readFile(QString::fromStdString(archive));
    std::map<std::string, QByteArray> data;
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const CentralEntry& entry = index.entries[i];
        const auto at = static_cast<qsizetype>(entry.localOffset);
        const auto le16 = [&](qsizetype p) { return quint8(bytes[p]) | (quint8(bytes[p + 1]) << 8); };
        const qsizetype start = at + 30 + le16(at + 26) + le16(at + 28);
        data[index.names[i]] = bytes.mid(start, static_cast<qsizetype>(entry.compressedSize));
    }
    return data;
}

}  // namespace

class tst_Incremental : public QObject {
    Q_OBJECT
private slots:
    void init();
    void unchangedFolderIsKept();
    void changedFolderIsPackedAgain_data();
    void changedFolderIsPackedAgain();
    void headerDamageIsLeftToTheReadBack();
    void archiveThatMissedAFileIsPackedAgain();
    void unchangedFilesAreCopiedRaw_data();
    void unchangedFilesAreCopiedRaw();
    void runBytesCoverTheFoldersStillToPack();

private:
    RunReport backup(const BackupOptions& options = {}, const std::vector<std::string>& leaveOut = {},
                     const Packer& packer = {}, const BackupEvents& events = {});
    // The entry's report of a run over the one folder.
    static const EntryReport& only(const RunReport& run) { return run.entries.front(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_source;
    QString m_backup;
    std::atomic<bool> m_cancel {false};
};

void tst_Incremental::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_source = m_dir->filePath(QStringLiteral("datos/docs"));
    m_backup = m_dir->filePath(QStringLiteral("respaldos"));
    QVERIFY(QDir().mkpath(m_backup));
    testsupport::writeFile(m_source + "/a.txt", "alfa alfa alfa");
    testsupport::writeFile(m_source + "/sub/b.txt", "beta");
#ifndef _WIN32
    QCOMPARE(::symlink("a.txt", QFile::encodeName(m_source + "/enlace").constData()), 0);
#endif
    m_cancel = false;
}

RunReport tst_Incremental::backup(const BackupOptions& options, const std::vector<std::string>& leaveOut,
                                  const Packer& packer, const BackupEvents& events)
{
    const std::vector<BackupEntry> entries {{0, QDir::toNativeSeparators(m_source).toStdString()}};
    return runBackup(entries, 1, m_backup.toStdString(), events, m_cancel, packer, leaveOut, options);
}

void tst_Incremental::unchangedFolderIsKept()
{
    const RunReport first = backup();
    QVERIFY(only(first).packed());
    QVERIFY(!only(first).unchanged);
    const QString archive = QString::fromStdString(only(first).archive);
    const QByteArray bytes = testsupport::readFile(archive);
    const NodeInfo before = nodeOf(archive);
    const std::optional<ArchiveLabel> label = labelOf(only(first).archive);
    QVERIFY(label);
    QCOMPARE(label->fingerprint.size(), std::size_t(16));

    bool packing = false;
    std::optional<EntryReport> told;
    BackupEvents events;
    events.packing = [&](const ZipProgress&, const RunBytes&) { packing = true; };
    events.entryFinished = [&](const EntryReport& report) { told = report; };
    const RunReport second = backup({}, {}, {}, events);
    QVERIFY(only(second).packed());
    QVERIFY(only(second).unchanged);
    QVERIFY(told && told->unchanged);
    QVERIFY(!packing);
    QCOMPARE(second.packedCount(), 1);
    QCOMPARE(second.unchangedCount(), 1);
    QCOMPARE(only(second).archive, only(first).archive);
    QCOMPARE(only(second).files, only(first).files);
    QCOMPARE(only(second).archiveSize, std::uint64_t(bytes.size()));
    QCOMPARE(testsupport::readFile(archive), bytes);
    const NodeInfo after = nodeOf(archive);
    QCOMPARE(after.mtimeSeconds, before.mtimeSeconds);
    QCOMPARE(after.mtimeNanos, before.mtimeNanos);
    QCOMPARE(after.inode, before.inode);
}

void tst_Incremental::changedFolderIsPackedAgain_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("renamed");  // the damaged or foreign archive is kept, ours takes its own name
    QTest::newRow("file added") << int(Change::FileAdded) << false;
    QTest::newRow("file removed") << int(Change::FileRemoved) << false;
    QTest::newRow("file renamed") << int(Change::FileRenamed) << false;
    QTest::newRow("file grown") << int(Change::FileGrown) << false;
    QTest::newRow("file shrunk") << int(Change::FileShrunk) << false;
#ifndef _WIN32
    QTest::newRow("same size and time, re-written") << int(Change::RewrittenSameSizeAndTime) << false;
    QTest::newRow("mode changed") << int(Change::ModeChanged) << false;
    QTest::newRow("link retargeted") << int(Change::LinkRetargeted) << false;
#endif
    QTest::newRow("leave-out folders changed") << int(Change::LeaveOutChanged) << false;
    QTest::newRow("compression changed") << int(Change::CompressionChanged) << false;
    QTest::newRow("archive without fingerprint") << int(Change::OldArchiveWithoutFingerprint) << false;
    QTest::newRow("someone else's archive") << int(Change::ForeignArchive) << true;
    QTest::newRow("archive cut short") << int(Change::TruncatedArchive) << true;
    QTest::newRow("central directory damaged") << int(Change::DamagedCentralDirectory) << true;
    QTest::newRow("full run") << int(Change::FullRun) << false;
}

// One entry's local header damaged, the central directory and the label
// whole: the run keeps the archive (it reads only the central directory),
// and the mirror copy, which reads every archive back before copying it,
// refuses to spread it.
void tst_Incremental::headerDamageIsLeftToTheReadBack()
{
    const RunReport first = backup();
    QVERIFY(only(first).packed());
    const QString archive = QString::fromStdString(only(first).archive);
    QByteArray bytes = testsupport::readFile(archive);
    const qsizetype local = bytes.lastIndexOf(QByteArray("PK\x03\x04", 4));
    QVERIFY(local >= 0);
    bytes[local + 30] = bytes[local + 30] ^ 0x20;
    testsupport::writeFile(archive, bytes);

    const RunReport second = backup();
    QVERIFY(only(second).unchanged);
    QCOMPARE(testsupport::readFile(archive), bytes);

    MirrorCopyJob job(QDir::toNativeSeparators(m_backup).toStdString(),
                      {QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("espejo"))).toStdString()});
    const std::vector<MirrorOutcome> outcomes = job.run();
    QCOMPARE(outcomes.size(), std::size_t(1));
    const auto& failures = outcomes.front().result.failures;
    QVERIFY(std::any_of(failures.begin(), failures.end(),
                        [](const CopyFailure& failure) { return failure.kind == FailureKind::DamagedArchive; }));
}

void tst_Incremental::changedFolderIsPackedAgain()
{
    QFETCH(int, change);
    QFETCH(bool, renamed);
    const RunReport first = backup();
    QVERIFY(only(first).packed());
    const QString archive = QString::fromStdString(only(first).archive);
    const std::string folder = QDir::toNativeSeparators(m_source).toStdString();

    BackupOptions options;
    std::vector<std::string> leaveOut;
    switch (Change(change)) {
    case Change::FileAdded:
        testsupport::writeFile(m_source + "/sub/c.txt", "gamma");
        break;
    case Change::FileRemoved:
        QVERIFY(QFile::remove(m_source + "/sub/b.txt"));
        break;
    case Change::FileRenamed:
        QVERIFY(QFile::rename(m_source + "/sub/b.txt", m_source + "/sub/c.txt"));
        break;
    case Change::FileGrown:
        testsupport::writeFile(m_source + "/sub/b.txt", "beta beta");
        break;
    case Change::FileShrunk:
        testsupport::writeFile(m_source + "/sub/b.txt", "bet");
        break;
#ifndef _WIN32
    case Change::RewrittenSameSizeAndTime: {
        const QByteArray path = QFile::encodeName(m_source + "/a.txt");
        struct stat old { };
        QCOMPARE(::stat(path.constData(), &old), 0);
        testsupport::writeFile(m_source + "/a.txt", "ALFA ALFA ALFA");
        // Setting the time back stamps the change time with the clock, which
        // moves on in coarse steps: repeat until it has.
        const struct timespec times[2] = {{0, UTIME_OMIT}, old.st_mtim};
        struct stat now { };
        do {
            QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
            QCOMPARE(::stat(path.constData(), &now), 0);
        } while (now.st_ctim.tv_sec == old.st_ctim.tv_sec && now.st_ctim.tv_nsec == old.st_ctim.tv_nsec);
        QCOMPARE(now.st_size, old.st_size);
        QCOMPARE(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
        QCOMPARE(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
        QCOMPARE(now.st_ino, old.st_ino);
        break;
    }
    case Change::ModeChanged:
        QCOMPARE(::chmod(QFile::encodeName(m_source + "/a.txt").constData(), 0600), 0);
        break;
    case Change::LinkRetargeted: {
        const QByteArray link = QFile::encodeName(m_source + "/enlace");
        QCOMPARE(::unlink(link.constData()), 0);
        QCOMPARE(::symlink("b.txt", link.constData()), 0);
        break;
    }
#else
    case Change::RewrittenSameSizeAndTime:
    case Change::ModeChanged:
    case Change::LinkRetargeted:
        QSKIP("POSIX only");
        break;
#endif
    case Change::LeaveOutChanged:
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("espejo"))));
        leaveOut.push_back(QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("espejo"))).toStdString());
        break;
    case Change::CompressionChanged:
        options.level = 9;
        break;
    case Change::OldArchiveWithoutFingerprint: {
        ZipOptions zip;
        zip.comment = archiveLabelText(folder);
        QVERIFY(packFolder(folder, archive.toStdString(), zip, {}, m_cancel).ok());
        break;
    }
    case Change::ForeignArchive: {
        testsupport::writeFile(m_dir->filePath(QStringLiteral("otro/x.txt")), "equis");
        ZipOptions zip;
        zip.comment = "hecho a mano";
        QVERIFY(
            packFolder(m_dir->filePath(QStringLiteral("otro")).toStdString(), archive.toStdString(), zip, {}, m_cancel)
                .ok());
        break;
    }
    case Change::TruncatedArchive: {
        QFile file(archive);
        QVERIFY(file.resize(file.size() - 30));
        break;
    }
    case Change::DamagedCentralDirectory: {
        // The label at the end stays whole; the first central record's
        // signature does not.
        QByteArray bytes = testsupport::readFile(archive);
        const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
        QVERIFY(central > 0);
        bytes[central + 2] = 'X';
        testsupport::writeFile(archive, bytes);
        QVERIFY(!labelOf(only(first).archive));
        break;
    }
    case Change::FullRun:
        options.full = true;
        break;
    }

    RunReport second;
    if (Change(change) == Change::FullRun) {
        // As the window's Shift-click and the console's --completo ask it.
        RunSettings settings;
        settings.entries = {{0, folder}};
        settings.listSize = 1;
        settings.backupFolder = m_backup.toStdString();
        settings.full = true;
        RunJob job(settings, {});
        second = *job.run({}).backup;
    } else {
        second = backup(options, leaveOut);
    }
    QVERIFY2(only(second).packed(), only(second).failureReason.c_str());
    QVERIFY(!only(second).unchanged);
    QCOMPARE(only(second).renamed, renamed);
    QCOMPARE(second.unchangedCount(), 0);
    const std::optional<ArchiveLabel> label = labelOf(only(second).archive);
    QVERIFY(label);
    QCOMPARE(label->folder, folder);

    // The new archive carries the new fingerprint: the next run keeps it.
    options.full = false;
    const RunReport third = backup(options, leaveOut);
    QVERIFY(only(third).unchanged);
    QCOMPARE(only(third).archive, only(second).archive);
}

void tst_Incremental::archiveThatMissedAFileIsPackedAgain()
{
    // A file listed by the walk that cannot be read when it is packed (here
    // one the packer is told of that is not there): the archive misses it,
    // so it must not pass for this walk's archive.
    const Packer missing = [](const PackRequest& request, const ZipCallbacks& callbacks,
                              const std::atomic<bool>& cancel) {
        ZipOptions zip;
        zip.comment = request.comment;
        zip.incompleteComment = request.incompleteComment;
        TreeListing listing = *request.listing;
        TreeItem ghost = listing.items.back();
        ghost.path += "-fantasma";
        ghost.name += "-fantasma";
        ghost.info.type = salvenda::platform::NodeType::Regular;
        listing.items.push_back(ghost);
        return packListing(std::move(listing), request.archive, zip, callbacks, cancel);
    };
    const RunReport first = backup({}, {}, missing);
    QVERIFY(only(first).packed());
    QCOMPARE(only(first).issues.size(), std::size_t(1));
    const std::optional<ArchiveLabel> label = labelOf(only(first).archive);
    QVERIFY(label);
    QCOMPARE(label->folder, QDir::toNativeSeparators(m_source).toStdString());
    QVERIFY(label->fingerprint.empty());

    const RunReport second = backup();
    QVERIFY(only(second).packed());
    QVERIFY(!only(second).unchanged);
    QVERIFY(only(second).issues.empty());
    QVERIFY(only(backup()).unchanged);
}

void tst_Incremental::unchangedFilesAreCopiedRaw_data()
{
    QTest::addColumn<int>("reuse");
    QTest::addColumn<int>("copied");  // of a.txt, grande.txt and sub/b.txt (the changed one)
    QTest::newRow("one file changed") << int(Reuse::OneFileChanged) << 2;
    QTest::newRow("archive without identities") << int(Reuse::OldArchiveWithoutIdentities) << 0;
    QTest::newRow("old entry damaged in its data") << int(Reuse::OldEntryDamaged) << 1;
    // Each found by another read-back: the archive is written once more each time.
    QTest::newRow("two old entries damaged") << int(Reuse::TwoOldEntriesDamaged) << 0;
    QTest::newRow("full run") << int(Reuse::FullRun) << 0;
    QTest::newRow("compression changed") << int(Reuse::CompressionChanged) << 0;
    QTest::newRow("leave-out folders changed") << int(Reuse::LeaveOutChanged) << 0;
}

void tst_Incremental::unchangedFilesAreCopiedRaw()
{
    QFETCH(int, reuse);
    QFETCH(int, copied);
    // Some 6 MB of words: compressed in several pieces, copied in more than one.
    QByteArray text;
    QRandomGenerator random(23);
    const char* const words[] = {"copia ", "respaldo ", "carpeta ", "archivo ", "disco ", "lunes\n", "zip "};
    while (text.size() < 6'000'000)
        text += words[random.bounded(7)];
    testsupport::writeFile(m_source + "/grande.txt", text);
    const RunReport first = backup();
    QVERIFY(only(first).packed());
    const std::string archive = only(first).archive;
    const std::map<std::string, QByteArray> before = rawData(archive);
    const std::string top = QFileInfo(m_source).fileName().toStdString() + "/";

    testsupport::writeFile(m_source + "/sub/b.txt", "beta beta");
    BackupOptions options;
    std::vector<std::string> leaveOut;
    switch (Reuse(reuse)) {
    case Reuse::OneFileChanged:
        break;
    case Reuse::OldArchiveWithoutIdentities: {
        // Our field's tag turned into one nobody knows.
        QByteArray bytes = testsupport::readFile(QString::fromStdString(archive));
        bytes.replace(QByteArray("SV\x09\x00\x01", 5), QByteArray("XY\x09\x00\x01", 5));
        testsupport::writeFile(QString::fromStdString(archive), bytes);
        break;
    }
    case Reuse::OldEntryDamaged:
    case Reuse::TwoOldEntriesDamaged: {
        QByteArray bytes = testsupport::readFile(QString::fromStdString(archive));
        for (const std::string name : {"grande.txt", "a.txt"}) {
            const QByteArray data = before.at(top + name);
            const qsizetype at = bytes.indexOf(data) + data.size() / 2;
            bytes[at] = char(bytes[at] ^ 0x55);
            if (Reuse(reuse) == Reuse::OldEntryDamaged)
                break;
        }
        testsupport::writeFile(QString::fromStdString(archive), bytes);
        break;
    }
    case Reuse::FullRun:
        options.full = true;
        break;
    case Reuse::CompressionChanged:
        options.level = 1;
        break;
    case Reuse::LeaveOutChanged:
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("espejo"))));
        leaveOut.push_back(QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("espejo"))).toStdString());
        break;
    }

    const RunReport second = backup(options, leaveOut);
    QVERIFY2(only(second).packed(), only(second).failureReason.c_str());
    QCOMPARE(only(second).archive, archive);
    QCOMPARE(only(second).filesCopied, std::uint64_t(copied));
    QCOMPARE(only(second).copyFaults, std::uint64_t(Reuse(reuse) == Reuse::OldEntryDamaged        ? 1
                                                    : Reuse(reuse) == Reuse::TwoOldEntriesDamaged ? 2
                                                                                                  : 0));
    // The changed file (9 bytes), and every file not copied, read from the
    // folder as the first run read them (a.txt's 14 bytes, b.txt's 4).
    std::uint64_t read = 9;
    if (copied < 2)
        read += only(first).bytesRead - 14 - 4;
    if (copied < 1)
        read += 14;
    QCOMPARE(only(second).bytesRead, read);

    const std::map<std::string, QByteArray> after = rawData(archive);
    QCOMPARE(after.size(), before.size());
    if (Reuse(reuse) == Reuse::OneFileChanged) {
        QCOMPARE(after.at(top + "a.txt"), before.at(top + "a.txt"));
        QCOMPARE(after.at(top + "grande.txt"), before.at(top + "grande.txt"));
    }
    QVERIFY(after.at(top + "sub/b.txt") != before.at(top + "sub/b.txt"));

#ifndef _WIN32
    const QString path = QString::fromStdString(archive);
    const QList<QStringList> readers {
        {"unzip", "-t", "-qq", path},
        {"7zz", "t", path},
        {"python3", "-c", "import sys, zipfile\nsys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)", path},
        {"bsdtar", "-tf", path},
    };
    for (const QStringList& reader : readers) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(reader.front(), reader.mid(1));
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 qPrintable(reader.front() + ": " + QString::fromLocal8Bit(process.readAll())));
    }
    // The copied file comes back whole.
    QProcess unzip;
    unzip.start("unzip", {"-p", path, QString::fromStdString(top + "grande.txt")});
    QVERIFY(unzip.waitForFinished(60000));
    QCOMPARE(unzip.readAllStandardOutput(), text);
#endif

    // Copied entries keep their identity: nothing changed, nothing packed;
    // one more change copies every other file again.
    options.full = false;
    QVERIFY(only(backup(options, leaveOut)).unchanged);
    testsupport::writeFile(m_source + "/sub/b.txt", "beta");
    const RunReport third = backup(options, leaveOut);
    QCOMPARE(only(third).filesCopied, std::uint64_t(2));
    QCOMPARE(only(third).bytesRead, std::uint64_t(4));
}

void tst_Incremental::runBytesCoverTheFoldersStillToPack()
{
    // "docs" (18 bytes of files) stays as it was since the last run; "tres"
    // grew from 5000 bytes to 7000 since; "uno" (3000) and "cuatro" (1000)
    // have no archive yet.
    const auto folder = [&](const char* name) {
        return QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("datos/") + name)).toStdString();
    };
    testsupport::writeFile(m_dir->filePath(QStringLiteral("datos/tres/t1.bin")), QByteArray(5000, 't'));
    const RunReport first =
        runBackup({{1, folder("docs")}, {2, folder("tres")}}, 4, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(first.packedCount(), 2);
    // What their archives tell, entries' sizes before compression.
    const auto archiveBytes = [](const std::string& archive) {
        SystemError error;
        std::uint64_t bytes = 0;
        for (const CentralEntry& entry : readArchiveIndex(archive, error).entries)
            bytes += entry.uncompressedSize;
        return bytes;
    };
    const std::uint64_t docsBefore = archiveBytes(first.entries[0].archive);
    const std::uint64_t tresBefore = archiveBytes(first.entries[1].archive);
    QVERIFY(tresBefore >= 5000 && tresBefore < 5100);
    testsupport::writeFile(m_dir->filePath(QStringLiteral("datos/tres/t2.bin")), QByteArray(2000, 'u'));
    testsupport::writeFile(m_dir->filePath(QStringLiteral("datos/uno/u.bin")), QByteArray(3000, 'v'));
    testsupport::writeFile(m_dir->filePath(QStringLiteral("datos/cuatro/c.bin")), QByteArray(1000, 'w'));

    struct Told {
        int index;
        ZipProgress folder;
        RunBytes run;
    };
    std::vector<Told> told;
    int index = -1;
    BackupEvents events;
    events.entryStarted = [&](const BackupEntry& entry) { index = entry.index; };
    events.packing = [&](const ZipProgress& progress, const RunBytes& run) { told.push_back({index, progress, run}); };
    const RunReport second =
        runBackup({{0, folder("uno")}, {1, folder("docs")}, {2, folder("tres")}, {3, folder("cuatro")}}, 4,
                  m_backup.toStdString(), events, m_cancel);
    QCOMPARE(second.packedCount(), 4);
    QCOMPARE(second.unchangedCount(), 1);
    QVERIFY(second.entries[1].unchanged);

    const auto firstOf = [&](int folderIndex) {
        return std::find_if(told.begin(), told.end(), [&](const Told& t) { return t.index == folderIndex; });
    };
    QVERIFY(firstOf(0) != told.end() && firstOf(2) != told.end() && firstOf(3) != told.end());
    QVERIFY(firstOf(1) == told.end());
    // Packing the first folder: the later ones by their previous archives,
    // the one without by the average of those walked (the first alone).
    QCOMPARE(firstOf(0)->run.total, 3000 + docsBefore + tresBefore + 3000);
    // The kept folder is out; the walked one counts with what its walk found.
    QCOMPARE(firstOf(2)->run.total, std::uint64_t(3000 + 7000 + (3000 + 18 + 7000) / 3));
    QCOMPARE(told.back().run.done, std::uint64_t(3000 + 7000 + 1000));
    QCOMPARE(told.back().run.total, told.back().run.done);
    RunBytes before;
    for (const Told& t : told) {
        QVERIFY(t.run.done <= t.run.total);
        QVERIFY(t.run.done >= before.done);
        QVERIFY(t.run.packingSeconds >= before.packingSeconds);
        before = t.run;
    }
}

QTEST_GUILESS_MAIN(tst_Incremental)
#include "tst_incremental.moc"
