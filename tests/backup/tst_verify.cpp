// The check of every archive and version where it lies, and the heal of one
// copy from another: damage as disks do it, in the backup folder and in each
// mirror; what is found, where it is healed from or that it is lost, and
// that every place then holds archives that unzip takes. A mirror's own
// files are never touched; a heal killed midway leaves only a temporary
// file, which the next check clears.

#include "backup/archiveindex.h"
#include "backup/backuprun.h"
#include "backup/mirrorcopy.h"
#include "backup/verify.h"
#include "platform/replacefile.h"
#include "platform/runlock.h"

#include "support/archivedamage.h"
#include "support/archivereaders.h"
#include "support/files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <map>

using namespace salvenda::backup;

namespace {

// The archives and the version the fixture holds.
enum class Target { Uno, Dos, Tres, UnoVersion };
// What is done to a copy.
enum class Harm { FlipData, CentralDirectory, Truncate, OtherBytes, Remove };
// What became of the folder of "uno" before the check.
enum class Folder { AsPacked, Changed, Gone };

// One damage done to one copy before the check. A row lists several to spoil the same target in
// more than one place, and each place may get a different harm.
struct Hurt {
    int place;  // kBackupPlace, 0 or 1
    Target target;
    Harm harm;
};

// One copy the check must report, and what becomes of it. `from` is compared only when the outcome
// is Healed. `missing` also decides the fault: a copy that is not there has none, a damaged one
// must carry one. The defaults let the rows for Repacked and Lost give just three values.
struct Expected {
    int place;
    Target target;
    CopyOutcome outcome;
    int from = kBackupPlace;  // for Healed
    bool missing = false;
};

// The paths are relative to `folder` and come from any depth, so versions and the foreign archives
// are listed too; the caller must skip those it does not mean.
QStringList zipsIn(const QString& folder)
{
    QStringList zips;
    QDirIterator it(folder, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        zips << QDir(folder).relativeFilePath(it.next());
    zips.sort();
    return zips;
}

}  // namespace

Q_DECLARE_METATYPE(QList<Hurt>)
Q_DECLARE_METATYPE(QList<Expected>)
Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(Folder)

class tst_Verify : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void damageIsFoundAndHealed_data();
    void damageIsFoundAndHealed();
    void checkOnlyChangesNothing();
    void leftoverOfAKilledHealIsCleared();
    void cancelledHealLeavesTheCopyAsItWas();
    void busyBackupFolderIsNotChecked();

private:
    QString path(const QString& name) const { return QDir::toNativeSeparators(m_dir->filePath(name)); }
    // Place numbers double as positions in the mirror lists that backup() and request() build: 0
    // is espejo1, 1 is espejo2. The reports are compared by the same numbers, so this mapping and
    // those lists must stay in step.
    std::string place(int which) const
    {
        return path(which == kBackupPlace ? "respaldos" : which == 0 ? "espejo1" : "espejo2").toStdString();
    }
    QString placeFolder(int which) const { return QString::fromStdString(place(which)); }
    // The relative path ("/" between names) of a target in every place.
    QString relative(Target target) const { return m_paths.at(target); }
    RunReport backup(std::int64_t now);
    VerifyRequest request(bool checkOnly = false) const;
    void harm(const Hurt& hurt);
    // The foreign files of the mirrors, hashed.
    std::map<QString, QByteArray> foreignHashes() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::map<Target, QString> m_paths;
    // Recent dates: an archive packed again uses the real clock, and the
    // keeping rule must not prune the fixture's version.
    std::int64_t m_clock = QDateTime::currentSecsSinceEpoch() - 2 * 86400;
    // The state date of uno's version, set by init() and expected again when that version is
    // reported lost.
    std::int64_t m_versionDate = 0;
};

// Runs one backup with the clock held at `now`, so that the date of the packed state is known to
// the test.
RunReport tst_Verify::backup(std::int64_t now)
{
    BackupOptions options;
    options.clock = [now] { return now; };
    std::atomic<bool> cancel {false};
    std::vector<BackupEntry> entries;
    // The index is the size of the list before the push: uno gets 0, dos 1 and tres 2. init()
    // turns these indexes back into targets, so the order of the names counts.
    for (const char* name : {"uno", "dos", "tres"})
        entries.push_back({static_cast<int>(entries.size()), path(QStringLiteral("datos/") + name).toStdString()});
    return runBackup(entries, 3, place(kBackupPlace), {}, cancel, {}, {place(0), place(1)}, options);
}

VerifyRequest tst_Verify::request(bool checkOnly) const
{
    VerifyRequest request;
    request.backupFolder = place(kBackupPlace);
    request.mirrors = {place(0), place(1)};
    request.checkOnly = checkOnly;
    return request;
}

// Qt Test calls this before each test function and each data row, so a case starts from a newly
// built set: three packed folders, one version, two mirrors and the foreign files. relative() and
// harm() work only once m_paths is filled here.
void tst_Verify::init()
{
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/tst_verify-XXXXXX");
    QVERIFY(m_dir->isValid());
    testsupport::writeFile(path("datos/uno/a.txt"), testsupport::noiseText(1, 60000));
    testsupport::writeFile(path("datos/uno/b.txt"), "bravo");
    testsupport::writeFile(path("datos/dos/c.txt"), testsupport::noiseText(2, 50000));
    testsupport::writeFile(path("datos/tres/d.txt"), testsupport::noiseText(3, 40000));
    QVERIFY(QDir().mkpath(path("respaldos")));
    QCOMPARE(backup(m_clock).packedCount(), 3);
    // A second run: uno changed (its earlier state becomes a version), dos
    // and tres are kept as they are.
    testsupport::writeFile(path("datos/uno/a.txt"), testsupport::noiseText(4, 60000));
    // packedCount() takes in the unchanged folders, hence 3, of which 2 are unchanged; uno is the
    // one whose archive is replaced.
    const RunReport second = backup(m_clock + 3600);
    QCOMPARE(second.packedCount(), 3);
    QCOMPARE(second.unchangedCount(), 2);
    // Paths are kept relative to the backup folder, because the mirrors have the same layout and
    // one path then serves the three places.
    for (const EntryReport& entry : second.entries) {
        const QString archive = QDir(path("respaldos")).relativeFilePath(QString::fromStdString(entry.archive));
        m_paths[entry.index == 0 ? Target::Uno : entry.index == 1 ? Target::Dos : Target::Tres] = archive;
        if (entry.version) {
            m_paths[Target::UnoVersion] =
                QDir(path("respaldos")).relativeFilePath(QString::fromStdString(entry.version->path));
            m_versionDate = entry.version->state;
        }
    }
    // Three archives and one version. The version carries m_clock, the date of the first run,
    // since it holds the state which that run packed.
    QCOMPARE(m_paths.size(), std::size_t(4));
    QCOMPARE(m_versionDate, m_clock);
    // Copied after the second run, so that the mirrors hold uno's version too and each place
    // starts with the same four archives.
    for (int mirror : {0, 1})
        QVERIFY(copyFolderContent(place(kBackupPlace), place(mirror)).ok());
    // What others keep in the mirrors: an archive of another program, a
    // damaged ZIP that no place holds as ours, a text.
    testsupport::writeFile(path("espejo1/notas.txt"), "mis notas");
    testsupport::writeFile(path("espejo2/versiones/ajeno/roto.zip"), "PK\x03\x04 nada");
    // A sound ZIP with a comment of its own: ending in .zip and opening well must not be enough to
    // count as ours. If it were, the first mirror would report 5 checked copies instead of 4.
    const testsupport::ToolRun python =
        testsupport::runTool("python3", {"-c",
                                         "import sys, zipfile\n"
                                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                         "    z.comment = b'otro programa'\n"
                                         "    z.writestr('x.txt', 'x' * 5000)\n",
                                         path("espejo1/ajeno.zip")});
    QVERIFY2(python.exitCode == 0, qPrintable(python.output));
}

// Destroying the QTemporaryDir deletes the folder with the sources and the places in it.
void tst_Verify::cleanup() { m_dir.reset(); }

std::map<QString, QByteArray> tst_Verify::foreignHashes() const
{
    std::map<QString, QByteArray> result;
    for (const QString name : {"espejo1/notas.txt", "espejo2/versiones/ajeno/roto.zip", "espejo1/ajeno.zip"})
        result[name] = QCryptographicHash::hash(testsupport::readFile(path(name)), QCryptographicHash::Sha256);
    return result;
}

// Damages one copy where it lies. Cases that finish the file themselves return early, for the
// write at the end stores `bytes`: after FlipData that would undo the damage, and after Remove it
// would bring the file back. A QVERIFY that fails leaves only this helper; the calling test goes
// on, marked as failed.
void tst_Verify::harm(const Hurt& hurt)
{
    const QString file = placeFolder(hurt.place) + "/" + relative(hurt.target);
    QByteArray bytes = testsupport::readFile(file);
    QVERIFY(!bytes.isEmpty());
    switch (hurt.harm) {
    case Harm::FlipData:
        QVERIFY(testsupport::flipDataByte(file.toStdString()));
        return;
    case Harm::CentralDirectory: {
        salvenda::platform::SystemError error;
        const ArchiveIndex index = readArchiveIndex(file.toStdString(), error);
        QVERIFY(index.readable);
        // The first record's signature, and the name length after it.
        bytes[qsizetype(index.centralOffset)] = 'X';
        // A ZIP central record holds the length of the name in two bytes at offset 28, low byte
        // first. With a high byte of 0 the name now claims 127 bytes.
        bytes[qsizetype(index.centralOffset) + 28] = char(0x7f);
        break;
    }
    case Harm::Truncate:
        // A ZIP archive ends with its end record and its comment, and the comment holds the
        // engine's label. The first half alone has neither, which is why an archive cut short
        // cannot tell its folder.
        bytes.truncate(bytes.size() / 2);
        break;
    case Harm::OtherBytes: {
        // Other bytes inside the first entry's data; same size, same time.
        const QDateTime time = QFileInfo(file).lastModified();
        // XOR with a value other than 0 changes each of the 64 bytes, 200 to 263, for certain. The
        // archive must be at least 264 bytes long.
        for (int i = 0; i < 64; ++i)
            bytes[200 + i] = char(bytes[200 + i] ^ 0x3c);
        testsupport::writeFile(file, bytes);
        // The write gave the file a new time, so the old one is put back; setFileTime needs an
        // open file, and ReadWrite does not truncate it. Size and time now tell nothing, and only
        // reading the content shows the damage.
        QFile touched(file);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(time, QFileDevice::FileModificationTime));
        return;
    }
    case Harm::Remove:
        QVERIFY(QFile::remove(file));
        return;
    }
    testsupport::writeFile(file, bytes);
}

void tst_Verify::damageIsFoundAndHealed_data()
{
    QTest::addColumn<QList<Hurt>>("hurts");
    QTest::addColumn<Folder>("folder");
    QTest::addColumn<QList<Expected>>("expected");
    // An int and not a Target, because Uno is 0 and a value outside the enum is needed for no
    // loss.
    QTest::addColumn<int>("lost");  // -1: nothing lost; else the Target lost

    const int b = kBackupPlace;
    using enum CopyOutcome;
    // The source a row expects is the first whole copy in the order backup folder, mirror 0,
    // mirror 1. So this one is healed from 0, a damaged mirror copy from the backup folder, and a
    // target damaged in the first two places from 1.
    QTest::newRow("kept archive, data, backup folder")
        << QList<Hurt> {{b, Target::Dos, Harm::FlipData}} << Folder::AsPacked
        << QList<Expected> {{b, Target::Dos, Healed, 0}} << -1;
    QTest::newRow("version, data, mirror 1")
        << QList<Hurt> {{0, Target::UnoVersion, Harm::FlipData}} << Folder::AsPacked
        << QList<Expected> {{0, Target::UnoVersion, Healed, b}} << -1;
    QTest::newRow("archive, central directory, mirror 2")
        << QList<Hurt> {{1, Target::Tres, Harm::CentralDirectory}} << Folder::AsPacked
        << QList<Expected> {{1, Target::Tres, Healed, b}} << -1;
    QTest::newRow("truncated mirror copy") << QList<Hurt> {{0, Target::Uno, Harm::Truncate}} << Folder::AsPacked
                                           << QList<Expected> {{0, Target::Uno, Healed, b}} << -1;
    QTest::newRow("same size and time, other bytes")
        << QList<Hurt> {{1, Target::Dos, Harm::OtherBytes}} << Folder::AsPacked
        << QList<Expected> {{1, Target::Dos, Healed, b}} << -1;
    QTest::newRow("missing mirror copy") << QList<Hurt> {{0, Target::Tres, Harm::Remove}} << Folder::AsPacked
                                         << QList<Expected> {{0, Target::Tres, Healed, b, true}} << -1;
    QTest::newRow("backup folder and mirror 1 damaged: from mirror 2")
        << QList<Hurt> {{b, Target::Uno, Harm::FlipData}, {0, Target::Uno, Harm::Truncate}} << Folder::AsPacked
        << QList<Expected> {{b, Target::Uno, Healed, 1}, {0, Target::Uno, Healed, 1}} << -1;
    // FlipData leaves the label readable, so the engine can still learn which folder to pack
    // again. The three rows that use this list differ only in what became of that folder.
    const QList<Hurt> everywhere {
        {b, Target::Uno, Harm::FlipData}, {0, Target::Uno, Harm::FlipData}, {1, Target::Uno, Harm::FlipData}};
    QTest::newRow("archive damaged everywhere, folder there")
        << everywhere << Folder::AsPacked
        << QList<Expected> {{b, Target::Uno, Repacked}, {0, Target::Uno, Repacked}, {1, Target::Uno, Repacked}} << -1;
    QTest::newRow("archive damaged everywhere, folder changed since")
        << everywhere << Folder::Changed
        << QList<Expected> {{b, Target::Uno, Repacked}, {0, Target::Uno, Repacked}, {1, Target::Uno, Repacked}} << -1;
    QTest::newRow("archive damaged everywhere, folder gone")
        << everywhere << Folder::Gone
        << QList<Expected> {{b, Target::Uno, Lost}, {0, Target::Uno, Lost}, {1, Target::Uno, Lost}} << int(Target::Uno);
    QTest::newRow("archive cut short everywhere: no label tells its folder")
        << QList<Hurt> {{b, Target::Tres, Harm::Truncate},
                        {0, Target::Tres, Harm::Truncate},
                        {1, Target::Tres, Harm::Truncate}}
        << Folder::AsPacked
        << QList<Expected> {{b, Target::Tres, Lost}, {0, Target::Tres, Lost}, {1, Target::Tres, Lost}}
        << int(Target::Tres);
    // The folder is there, but it holds a later state than the version did, so packing it again
    // cannot bring the version back.
    QTest::newRow("version damaged everywhere")
        << QList<Hurt> {{b, Target::UnoVersion, Harm::FlipData},
                        {0, Target::UnoVersion, Harm::FlipData},
                        {1, Target::UnoVersion, Harm::Truncate}}
        << Folder::AsPacked
        << QList<Expected> {{b, Target::UnoVersion, Lost}, {0, Target::UnoVersion, Lost}, {1, Target::UnoVersion, Lost}}
        << int(Target::UnoVersion);
}

void tst_Verify::damageIsFoundAndHealed()
{
    QFETCH(QList<Hurt>, hurts);
    QFETCH(Folder, folder);
    const bool folderGone = folder == Folder::Gone;
    QFETCH(QList<Expected>, expected);
    QFETCH(int, lost);

    for (const Hurt& hurt : hurts)
        harm(hurt);
    if (folderGone)
        QVERIFY(QDir(path("datos/uno")).removeRecursively());
    if (folder == Folder::Changed)
        testsupport::writeFile(path("datos/uno/a.txt"), testsupport::noiseText(5, 60000));
    // Hashed after the damage and before the check, so that a difference at the end can come only
    // from the check or the heal.
    const auto foreign = foreignHashes();

    std::atomic<bool> cancel {false};
    int progressCalls = 0;
    const VerifyReport report = verifyCopies(
        request(), [&](const VerifyProgress&) { ++progressCalls; }, cancel);
    QVERIFY(progressCalls > 0);
    QVERIFY(!report.nothingChecked());
    QCOMPARE(report.places.size(), std::size_t(3));

    // Exactly the damaged copies are found, each with what became of it.
    for (const PlaceReport& placeReport : report.places) {
        QVERIFY(!placeReport.unavailable);
        QVERIFY(placeReport.failures.empty());
        QList<Expected> here;
        for (const Expected& e : expected) {
            if (e.place == placeReport.place)
                here << e;
        }
        // Equal counts, with each expected path found below, mean that nothing else was reported,
        // since a row names a target at most once for each place.
        QCOMPARE(placeReport.found.size(), std::size_t(here.size()));
        for (const Expected& e : here) {
            const auto it = std::find_if(placeReport.found.begin(), placeReport.found.end(), [&](const CopyFound& f) {
                return QString::fromStdString(f.path) == relative(e.target);
            });
            QVERIFY2(it != placeReport.found.end(), qPrintable(relative(e.target)));
            QCOMPARE(int(it->outcome), int(e.outcome));
            QCOMPARE(it->missing, e.missing);
            QCOMPARE(it->fault.has_value(), !e.missing);
            if (e.outcome == CopyOutcome::Healed)
                QCOMPARE(it->from, e.from);
        }
        // Every copy is checked once: 4 of ours in each place (the missing one
        // is not there to be checked).
        const bool removedHere = std::any_of(hurts.begin(), hurts.end(), [&](const Hurt& h) {
            return h.place == placeReport.place && h.harm == Harm::Remove;
        });
        QCOMPARE(placeReport.checked, std::uint64_t(removedHere ? 3 : 4));
    }
    if (lost < 0) {
        QVERIFY(report.lost.empty());
        QVERIFY(report.allWell());
    } else {
        // The three places each report the copy as Lost, but the report sums them up as one loss.
        QCOMPARE(report.lost.size(), std::size_t(1));
        const LostCopy& gone = report.lost.front();
        QCOMPARE(QString::fromStdString(gone.path), relative(Target(lost)));
        // Expected true only in the row that removed the folder. A version, or an archive without
        // its label, is lost while the folder is still there.
        QCOMPARE(gone.folderMissing, folderGone);
        if (Target(lost) == Target::UnoVersion)
            QCOMPARE(gone.dates.front(), m_versionDate);
        if (Target(lost) == Target::Uno)
            QCOMPARE(gone.dates.size(), std::size_t(1));
        // Cut short everywhere, no copy says which folder it holds.
        QCOMPARE(gone.folder.empty(), Target(lost) == Target::Tres);
        QVERIFY(!report.allWell());
    }
    if (std::any_of(expected.begin(), expected.end(),
                    [](const Expected& e) { return e.outcome == CopyOutcome::Repacked; })) {
        // One packing serves the three places, though each of them has its own Repacked entry.
        QCOMPARE(report.repacked.size(), std::size_t(1));
        // The data that failed their check are not carried into the version.
        const EntryReport& packing = report.repacked.front().packing;
        QVERIFY(packing.packed());
        QCOMPARE(QString::fromStdString(report.repacked.front().path), relative(Target::Uno));
        // What the damaged archive held is kept as a version, but for the
        // entry whose data failed: changed since, it is lost and counted.
        QVERIFY(packing.version.has_value());
        // With the folder as packed, the failed entry can be taken from there again, which gives
        // 0. With a.txt rewritten, its earlier content is whole nowhere, which gives 1.
        QCOMPARE(packing.version->damaged, std::uint64_t(folder == Folder::Changed ? 1 : 0));
        const QString version = QDir(path("respaldos")).relativeFilePath(QString::fromStdString(packing.version->path));
        // The new archive and the version made along with it must both reach the mirrors, byte for
        // byte as in the backup folder.
        for (const QString& name : {relative(Target::Uno), version}) {
            const QByteArray original = testsupport::readFile(placeFolder(kBackupPlace) + "/" + name);
            QVERIFY(!original.isEmpty());
            for (int mirror : {0, 1})
                QVERIFY2(testsupport::readFile(placeFolder(mirror) + "/" + name) == original, qPrintable(name));
        }
    }

    // Every place holds archives that unzip takes, but for what is lost.
    for (int which : {kBackupPlace, 0, 1}) {
        for (const QString& zip : zipsIn(placeFolder(which))) {
            if ((lost >= 0 && zip == relative(Target(lost))) || zip.startsWith("versiones/ajeno") || zip == "ajeno.zip")
                continue;
            // unzip -t reads the entries and checks their CRC without unpacking; exit code 0 means
            // neither an error nor a warning.
            const testsupport::UnzipRun unzip = testsupport::runUnzip({"-tq", placeFolder(which) + "/" + zip});
            QVERIFY2(unzip.exitCode == 0, qPrintable(placeFolder(which) + "/" + zip + ": " + unzip.output));
        }
        // Nothing half-written is left.
        for (const auto& [name, hash] : testsupport::fileHashes(placeFolder(which)))
            QVERIFY2(!salvenda::platform::ReplaceFile::isLeftoverName(QFileInfo(name).fileName().toStdString()),
                     qPrintable(name));
    }
    QCOMPARE(foreignHashes(), foreign);

    // A second check finds nothing more to heal.
    const VerifyReport again = verifyCopies(request(true), {}, cancel);
    // Summed over the places: a lost archive is found again in each of the three, and what was
    // healed or packed again in none. The check-only request keeps this pass from healing what the
    // first one left.
    std::size_t stillFound = 0;
    for (const PlaceReport& placeReport : again.places)
        stillFound += placeReport.found.size();
    QCOMPARE(stillFound, lost < 0 ? std::size_t(0) : std::size_t(3));
}

// One harm in each place, each of another kind, and the leftover of a killed heal. The check must
// report the three harms and leave the four things as they are.
void tst_Verify::checkOnlyChangesNothing()
{
    harm({kBackupPlace, Target::Dos, Harm::FlipData});
    harm({0, Target::Tres, Harm::Remove});
    harm({1, Target::Uno, Harm::Truncate});
    testsupport::writeFile(placeFolder(0) + "/.x.zip.partial-AbC123", "a killed heal's leftover");
    std::map<QString, std::map<QString, QByteArray>> before;
    for (int which : {kBackupPlace, 0, 1})
        before[placeFolder(which)] = testsupport::fileHashes(placeFolder(which));
    std::atomic<bool> cancel {false};
    const VerifyReport report = verifyCopies(request(true), {}, cancel);
    // The maps go from name to hash, so a file added or removed shows here as well as one
    // rewritten.
    for (int which : {kBackupPlace, 0, 1})
        QCOMPARE(testsupport::fileHashes(placeFolder(which)), before[placeFolder(which)]);
    std::size_t found = 0;
    for (const PlaceReport& placeReport : report.places) {
        for (const CopyFound& f : placeReport.found) {
            QCOMPARE(int(f.outcome), int(CopyOutcome::NotHealed));
            QCOMPARE(int(f.problem), int(HealProblem::CheckOnly));
            ++found;
        }
    }
    QCOMPARE(found, std::size_t(3));
    QVERIFY(!report.allWell() && !report.nothingChecked());
}

void tst_Verify::leftoverOfAKilledHealIsCleared()
{
    // What a heal killed between its write and its rename leaves: a
    // temporary file beside the copy it was to replace.
    const QString leftover =
        placeFolder(0) + "/versiones/." + QFileInfo(relative(Target::Uno)).fileName() + ".partial-Xy12Z9";
    testsupport::writeFile(leftover, testsupport::noiseText(9, 1000));
    // Tests the made-up name first. Should the naming of temporary files change, the failure shows
    // here and not as a file that was not cleared.
    QVERIFY(salvenda::platform::ReplaceFile::isLeftoverName(QFileInfo(leftover).fileName().toStdString()));
    std::atomic<bool> cancel {false};
    const VerifyReport report = verifyCopies(request(), {}, cancel);
    QVERIFY(!QFile::exists(leftover));
    // places[1] is the first mirror, since the report begins with the backup folder. A cleared
    // leftover is counted but does not spoil allWell().
    QCOMPARE(report.places[1].leftoversRemoved, std::uint64_t(1));
    QVERIFY(report.allWell());
}

void tst_Verify::cancelledHealLeavesTheCopyAsItWas()
{
    harm({0, Target::Uno, Harm::Truncate});
    const std::map<QString, QByteArray> before = testsupport::fileHashes(placeFolder(0));
    std::atomic<bool> cancel {false};
    // Stopped as the heal begins to write.
    const VerifyReport report = verifyCopies(
        request(),
        [&](const VerifyProgress& progress) {
            // The callback runs while verifyCopies works, so the flag set here is met in the
            // healing phase, after the check has already found the copy.
            if (progress.phase == VerifyPhase::Healing)
                cancel = true;
        },
        cancel);
    QVERIFY(report.cancelled);
    QCOMPARE(report.places[1].found.size(), std::size_t(1));
    // A cancelled heal does not hide the damage: the copy stays in the report, with the reason why
    // it was not healed.
    QCOMPARE(int(report.places[1].found.front().problem), int(HealProblem::Cancelled));
    // The copy must still be the truncated one, with no new file beside it, since names are
    // compared as well as hashes.
    QCOMPARE(testsupport::fileHashes(placeFolder(0)), before);
}

void tst_Verify::busyBackupFolderIsNotChecked()
{
    // The lock object lives to the end of the test, so verifyCopies meets a folder already in use.
    salvenda::platform::RunLock lock;
    QCOMPARE(int(lock.acquire(place(kBackupPlace))), int(salvenda::platform::RunLock::State::Held));
    harm({0, Target::Tres, Harm::Remove});
    std::atomic<bool> cancel {false};
    // Healing waits for the folder; checking only reads and goes ahead.
    const VerifyReport report = verifyCopies(request(), {}, cancel);
    QVERIFY(report.busy && report.nothingChecked());
    // Nothing was healed either: the removed copy, which the backup folder could have supplied, is
    // still absent.
    QVERIFY(!QFile::exists(placeFolder(0) + "/" + relative(Target::Tres)));
}

QTEST_GUILESS_MAIN(tst_Verify)
#include "tst_verify.moc"
