// The backup run over several folders: one failing folder never stops the
// others, clashing archive names never overwrite each other, and a backup
// folder that cannot take archives stops the run before anything is tried.

#include "backup/archivecheck.h"
#include "backup/archiveindex.h"
#include "backup/archivelabel.h"
#include "backup/archivename.h"
#include "backup/backuprun.h"
#include "backup/runjob.h"
#include "platform/replacefile.h"
#include "platform/runlock.h"
#include "frontend/backupsummary.h"

#include "support/asuser.h"
#include "support/conditions.h"
#include "support/files.h"
#include "support/nodes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

using namespace salvenda::backup;
using salvenda::platform::ReplaceFile;
using salvenda::platform::RunLock;
using salvenda::platform::SystemError;
using Condition = SystemError::Condition;

namespace {

// A plain C string, because QSKIP takes its message as const char*.
const char* const kNoLinksHere =
    "this system makes no symbolic links here (Wine makes none; Windows only in developer mode)";

// A path as the system writes it.
QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// The folder list's entries, written as the system writes paths (the
// archive's name keeps a "/" in a Windows path as it is).
std::vector<BackupEntry> entriesOf(const QStringList& folders)
{
    // The number put in front of the folder is its place in the list, counted from 0, so
    // entriesOf({a, b}) gives {0, a} and {1, b}. An empty QString stays an entry with an empty
    // text, which emptyEntryIsAnErrorNotTheRoot relies on.
    std::vector<BackupEntry> entries;
    for (int i = 0; i < folders.size(); ++i)
        entries.push_back({i, native(folders[i]).toStdString()});
    return entries;
}

// The folder the archive of `folder` lies in: the backup folder itself, or
// the drive subfolder of a Windows path's archive.
QString archivesFolder(const QString& backup, const QString& folder)
{
    // The name is derived from the same native spelling that entriesOf hands to the run, so both
    // arrive at the same place. Without a drive folder the backup folder itself is the answer. The
    // result goes back to "/" separators, because the tests compare it with QFileInfo::path() and
    // m_backup, which Qt writes that way.
    const ArchiveName name = deriveArchiveName(native(folder).toStdString(), backup.toStdString());
    return QDir::fromNativeSeparators(QString::fromStdString(name.driveFolder.value_or(backup.toStdString())));
}

// The label in an archive's comment, or nothing.
std::optional<ArchiveLabel> labelOf(const std::string& archive)
{
    // The error is dropped on purpose: an archive that cannot be read and one whose comment is no
    // label both come back as nullopt. A test that needs to tell them apart has to call
    // readArchiveIndex itself.
    SystemError error;
    const ArchiveIndex index = readArchiveIndex(archive, error);
    return index.readable ? parseArchiveLabel(index.comment) : std::nullopt;
}

// An archive without a label, as earlier versions or other programs wrote.
void packUnlabelled(const QString& folder, const QString& archive)
{
    // Nothing sets this flag, so the packing runs to its end even when a test has already raised
    // m_cancel. The default ZipOptions carry no comment, which is what leaves the archive without
    // a label. A failing QVERIFY here leaves just this helper; the calling test goes on, though it
    // is marked as failed.
    std::atomic<bool> cancel {false};
    const ZipResult result = packFolder(folder.toStdString(), archive.toStdString(), ZipOptions {}, {}, cancel);
    QVERIFY(result.ok());
}

}  // namespace

// QtTest calls the private slots by name: a slot ending in _data fills the table for the test of
// the same name, and that test then runs once per row. init() runs before each of those rows, so
// no row sees folders or a cancel flag left by another. Most tests make source folders under
// m_dir, run the backup into m_backup, and compare the report with what is really on disk.
class tst_BackupRun : public QObject {
    Q_OBJECT
private slots:
    void init();
    void failingFolderDoesNotStopTheOthers();
    void clashingNamesGetDistinctStableArchives();
    void backupAndMirrorsInsideTheFolderAreLeftOut();
    void sizeAndFilesShownAreWhatIsArchived();
    void emptyEntryIsAnErrorNotTheRoot();
    void unusableBackupFolder_data();
    void unusableBackupFolder();
    void unwritableBackupFolderAsUser();
    void cancelKeepsPreviousArchive();
    void damagedNewArchiveKeepsPreviousArchive_data();
    void damagedNewArchiveKeepsPreviousArchive();
    void namesWindowsCannotHoldAreNoted();
    void archiveUnderTheNameIsKept_data();
    void archiveUnderTheNameIsKept();
    void everyArchiveSaysWhichFolderItHolds();
    void entriesThatNameNoFolder_data();
    void entriesThatNameNoFolder();
    void trailingSeparatorIsTheSameFolder();
    void countsWhatWentIntoTheArchive();
    void backupFolderGoneMidRun_data();
    void backupFolderGoneMidRun();
    void backupFolderSwappedWhilePacking_data();
    void backupFolderSwappedWhilePacking();
    void listedFolderHoldingBackupsIsRefused_data();
    void listedFolderHoldingBackupsIsRefused();
    void backupFolderTextsThatNameNoFolder_data();
    void backupFolderTextsThatNameNoFolder();
    void oneFolderSpelledTwoWays_data();
    void oneFolderSpelledTwoWays();
    void secondRunIsRefused();
    void leftoversOfAKilledRunAreCleared();

private:
    // Owns the folder in which a test makes its sources, mirrors and backup folder. Replacing the
    // pointer in init() destroys the previous QTemporaryDir, which deletes its folder with all
    // that is in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Lies inside m_dir, so it goes when m_dir goes, and a test can rename it to a neighbour
    // without leaving the file system.
    QString m_backup;
    // The run reads this very object while it works, which is how cancelKeepsPreviousArchive can
    // stop it from inside a packer.
    std::atomic<bool> m_cancel {false};
};

// Gives the coming test row a new, empty backup folder and a lowered cancel flag. Without the
// reset of the flag, the tests after cancelKeepsPreviousArchive would start with a run that is
// already cancelled.
void tst_BackupRun::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_backup = m_dir->filePath(QStringLiteral("respaldos"));
    QVERIFY(QDir().mkpath(m_backup));
    m_cancel = false;
}

// Puts a folder that does not exist between two good ones, so that the third entry shows whether
// the run went on after the failure.
void tst_BackupRun::failingFolderDoesNotStopTheOthers()
{
    const QString uno = m_dir->filePath(QStringLiteral("datos/uno"));
    const QString tres = m_dir->filePath(QStringLiteral("datos/tres"));
    testsupport::writeFile(uno + "/a.txt", "alfa");
    testsupport::writeFile(tres + "/sub/b.txt", "beta");
    // Named but not created; the run is expected to fail on it while listing, before there is
    // anything to pack.
    const QString missing = m_dir->filePath(QStringLiteral("datos/dos"));

    QStringList started;
    // Adds up the sizes of all batches, since the files of one folder may come in more than one.
    // The two good folders hold one file each, so the sum has to be 2, with nothing added by the
    // missing folder.
    std::uint64_t listed = 0;
    BackupEvents events;
    events.entryStarted = [&](const BackupEntry& e) { started << QString::fromStdString(e.folder); };
    events.files = [&](FileBatch&& batch) { listed += batch.size(); };
    // The count given, 5, is larger than the three entries passed; the report still holds one
    // entry for each folder that was passed, in the order of the list.
    const RunReport run = runBackup(entriesOf({uno, missing, tres}), 5, m_backup.toStdString(), events, m_cancel);

    QCOMPARE(started, (QStringList {native(uno), native(missing), native(tres)}));
    QCOMPARE(run.entries.size(), size_t(3));
    QCOMPARE(run.packedCount(), 2);
    QCOMPARE(run.failedCount(), 1);
    // The reports keep the order of the entries, so index 1 is the missing folder and indexes 0
    // and 2 are the good ones.
    QCOMPARE(run.entries[1].failure, EntryFailure::Listing);
    QCOMPARE(QString::fromStdString(run.entries[1].failureReason), QStringLiteral("The specified path was not found"));
    QCOMPARE(listed, std::uint64_t(2));

    const QString unoArchive = QString::fromStdString(run.entries[0].archive);
    const QString tresArchive = QString::fromStdString(run.entries[2].archive);
    QCOMPARE(QFileInfo(unoArchive).path(), archivesFolder(m_backup, uno));
    // Names in an archive begin with the last part of the folder's path, and folders have entries
    // of their own ending in "/". So datos/tres with sub/b.txt gives "tres/", "tres/sub/" and
    // "tres/sub/b.txt", without "datos".
    QCOMPARE(testsupport::archiveNames(unoArchive), (QStringList {"uno/", "uno/a.txt"}));
    QCOMPARE(testsupport::archiveNames(tresArchive), (QStringList {"tres/", "tres/sub/", "tres/sub/b.txt"}));
    // unzip -t reads the whole archive and checks the CRCs, so a program that shares no code with
    // the writer confirms the result. Exit code 0 means it found no error.
    QCOMPARE(testsupport::runUnzip({QStringLiteral("-tq"), tresArchive}).exitCode, 0);
}

// The paths a-b and a/b lead to the same archive name. The first entry keeps that plain name and
// the second one is moved to another; what matters then is that the second run makes the same
// choice again.
void tst_BackupRun::clashingNamesGetDistinctStableArchives()
{
    const QString dashed = m_dir->filePath(QStringLiteral("a-b"));
    const QString nested = m_dir->filePath(QStringLiteral("a/b"));
    testsupport::writeFile(dashed + "/guion.txt", "1");
    testsupport::writeFile(nested + "/anidada.txt", "2");

    const RunReport first = runBackup(entriesOf({dashed, nested}), 2, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(first.packedCount(), 2);
    QVERIFY(!first.entries[0].renamed);
    QVERIFY(first.entries[1].renamed);
    // Comparing the paths alone would not show an overwrite that came later, so the contents of
    // both archives are read as well.
    QVERIFY(first.entries[0].archive != first.entries[1].archive);
    QCOMPARE(testsupport::archiveNames(QString::fromStdString(first.entries[0].archive)),
             (QStringList {"a-b/", "a-b/guion.txt"}));
    QCOMPARE(testsupport::archiveNames(QString::fromStdString(first.entries[1].archive)),
             (QStringList {"b/", "b/anidada.txt"}));

    // The next run puts each folder into the same archive as before.
    const RunReport second = runBackup(entriesOf({dashed, nested}), 2, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(second.entries[1].archive, first.entries[1].archive);
    // Two files after two runs: the second run made no third archive under yet another name.
    // QDir::Files without QDir::Hidden leaves the lock file out of the count.
    QCOMPARE(QDir(archivesFolder(m_backup, dashed)).entryList(QDir::Files).size(), 2);
}

void tst_BackupRun::backupAndMirrorsInsideTheFolderAreLeftOut()
{
    // A home folder that holds its own backup folder and a mirror: their
    // archives must not be packed again into the home folder's archive.
    const QString home = m_dir->filePath(QStringLiteral("ana"));
    // This test uses a backup folder inside the source instead of m_backup. The archive is thus
    // written into the very folder that is being packed.
    const QString backup = home + QStringLiteral("/respaldos");
    const QString mirror = home + QStringLiteral("/espejo");
    testsupport::writeFile(home + "/carta.txt", "hola");
    testsupport::writeFile(backup + "/otra-carpeta.zip", "archivo anterior");
    testsupport::writeFile(mirror + "/ana.zip", "copia anterior");

    // The empty braces after the cancel flag leave the packer at its default; the last list holds
    // the mirror folders. The mirror has to be named there, since nothing on disk marks it as one.
    const RunReport run =
        runBackup(entriesOf({home}), 1, backup.toStdString(), {}, m_cancel, {}, {mirror.toStdString()});
    QCOMPARE(run.packedCount(), 1);
    // The entry keeps two notes while the run's own count stays at 0: what is left out here is
    // recorded, but does not make the backup count as one with issues.
    QCOMPARE(run.issueCount(), 0);
    QCOMPARE(run.entries[0].issues.size(), size_t(2));
    QCOMPARE(testsupport::archiveNames(QString::fromStdString(run.entries[0].archive)),
             (QStringList {"ana/", "ana/carta.txt"}));
}

// Compares three accounts of the same folder: the file list from the events, the size from the
// events, and the names read back from the finished archive.
void tst_BackupRun::sizeAndFilesShownAreWhatIsArchived()
{
    // The size and the file list shown for a home folder that holds its own
    // backup folder and a mirror leave them out, as the archive does.
    const QString home = m_dir->filePath(QStringLiteral("ana"));
    const QString backup = home + QStringLiteral("/respaldos");
    const QString mirror = home + QStringLiteral("/espejo");
    testsupport::writeFile(home + "/carta.txt", "hola");
    testsupport::writeFile(home + "/fotos/playa.jpg", QByteArray(3000, 'x'));
    testsupport::writeFile(backup + "/otra-carpeta.zip", QByteArray(50000, 'z'));
    testsupport::writeFile(mirror + "/ana.zip", QByteArray(70000, 'm'));

    // No real size is negative, so a measured event that does not come leaves -1 and the
    // comparison below fails instead of passing by chance.
    double megas = -1;
    QStringList listed;
    BackupEvents events;
    events.measured = [&](double measured) { megas = measured; };
    events.files = [&](FileBatch&& batch) {
        for (std::size_t i = 0; i < batch.size(); ++i)
            listed << QString::fromStdString(std::string(batch.path(i)));
    };
    const RunReport run =
        runBackup(entriesOf({home}), 1, backup.toStdString(), events, m_cancel, {}, {mirror.toStdString()});
    QCOMPARE(run.packedCount(), 1);
    const EntryReport& entry = run.entries[0];

    QStringList archived;
    // Brings the archive's names into the form of the listed paths. "ana/" is dropped because the
    // listing holds files and no folders, and "ana/carta.txt" becomes the test folder's path plus
    // "/ana/carta.txt", written natively.
    for (const QString& name : testsupport::archiveNames(QString::fromStdString(entry.archive))) {
        if (!name.endsWith(QLatin1Char('/')))
            archived << native(m_dir->path() + QLatin1Char('/') + name);
    }
    // Both lists are sorted because the order in which files are listed or packed is not what is
    // tested here.
    listed.sort();
    archived.sort();
    QCOMPARE(listed, archived);
    QCOMPARE(listed, (QStringList {native(home + "/carta.txt"), native(home + "/fotos/playa.jpg")}));
    // "hola" has 4 bytes and the picture 3000. If the backup folder and the mirror were counted
    // too, the sum would be 123004 bytes, so the large sizes chosen above make a mistake plain.
    QCOMPARE(megas, megabytes(4 + 3000));
    QCOMPARE(entry.megas, megas);
    QCOMPARE(entry.files, std::uint64_t(2));
}

// An empty line in the folder list must be reported as such. Put together with a separator it
// would name the root, and the backup would begin to walk the whole disk.
void tst_BackupRun::emptyEntryIsAnErrorNotTheRoot()
{
    bool measured = false;
    BackupEvents events;
    events.measured = [&](double) { measured = true; };
    const RunReport run = runBackup(entriesOf({QString()}), 1, m_backup.toStdString(), events, m_cancel);
    QCOMPARE(run.entries.size(), size_t(1));
    QCOMPARE(run.entries[0].failure, EntryFailure::EmptyEntry);
    // The measured event follows the walk of a folder, so its absence shows that no folder was
    // walked for the empty entry.
    QVERIFY(!measured);
    QCOMPARE(QDir(m_backup).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Three of the rows share the problem Missing and differ in the condition, which keeps what the
// system really answered: nothing there, or something there that is not a folder.
void tst_BackupRun::unusableBackupFolder_data()
{
    QTest::addColumn<QString>("backup");  // relative to the test folder; "" the empty text
    QTest::addColumn<int>("problem");
    QTest::addColumn<Condition>("condition");  // what the system said
    QTest::newRow("not given") << "" << int(BackupFolderProblem::NotGiven) << Condition::None;
    QTest::newRow("missing") << "no-existe" << int(BackupFolderProblem::Missing) << Condition::NotFound;
    QTest::newRow("a file") << "archivo" << int(BackupFolderProblem::Missing) << Condition::NotAFolder;
    QTest::newRow("below a file") << "archivo/x" << int(BackupFolderProblem::Missing) << Condition::NotAFolder;
}

void tst_BackupRun::unusableBackupFolder()
{
    QFETCH(QString, backup);
    QFETCH(int, problem);
    QFETCH(Condition, condition);
    // Both the "a file" and the "below a file" row need this file; in the first it is the backup
    // folder itself, in the second a part of the path to it.
    testsupport::writeFile(m_dir->filePath(QStringLiteral("archivo")), "x");
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "a");
    // An empty text must reach the run as it is. Joined by filePath() it would give the test
    // folder, which exists and would be taken as a good backup folder.
    const QString target = backup.isEmpty() ? QString() : m_dir->filePath(backup);

    bool started = false;
    BackupEvents events;
    events.entryStarted = [&](const BackupEntry&) { started = true; };
    const RunReport run = runBackup(entriesOf({folder}), 1, target.toStdString(), events, m_cancel);
    QCOMPARE(int(run.backupFolderProblem), problem);
    QCOMPARE(run.backupFolderError.condition(), condition);
    // The backup folder is judged before the entries: no entry was announced, and the report has
    // none, not even a failed one.
    QVERIFY(!started);
    QVERIFY(run.entries.empty());
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("datos.zip"))));
}

// Root may write nearly anywhere, whatever the permissions say, so the refusal can be seen only
// when the run itself works as another user.
void tst_BackupRun::unwritableBackupFolderAsUser()
{
#ifdef _WIN32
    QSKIP("nothing refuses new files in a folder here on Windows: its attributes do not, a folder held without "
          "sharing does not, and Wine enforces no access lists");
#endif
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part of the test as another user");
    // The folder of QTemporaryDir is open to its owner alone, so another user could not even reach
    // a source inside m_dir. This test therefore makes its own root folder.
    const std::string root = testsupport::worldTempDir("salvenda-run");
    // QVERIFY and QCOMPARE leave the function when they fail, so the removal hangs on the scope
    // and not on reaching the last line.
    auto cleanup = qScopeGuard([&] { QDir(QString::fromStdString(root)).removeRecursively(); });
    const QString folder = QString::fromStdString(root) + "/datos";
    testsupport::writeFile(folder + "/a.txt", "a");
    // Others may read the source file and enter its folder. The backup folder is then the one
    // thing that stands in the way, and the error cannot come from the source.
    QFile::setPermissions(folder + "/a.txt", QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                      | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    const std::string backup = root + "/respaldos";
    QVERIFY(QDir().mkpath(QString::fromStdString(backup)));  // root's, 0755: nobody cannot write

    // The account comes back as a single string, so problem, condition and path are joined with
    // "|" here and the same text is built for the comparison below.
    const auto result = testsupport::runAsNobody([&]() -> std::string {
        std::atomic<bool> cancel {false};
        const RunReport run = runBackup({{0, folder.toStdString()}}, 1, backup, {}, cancel);
        return std::to_string(int(run.backupFolderProblem)) + "|"
               + salvenda::platform::conditionName(run.backupFolderError.condition()) + "|"
               + run.backupFolderError.path();
    });
    // Asked before the report is compared, so that trouble with running as the other user shows
    // its own reason and not a puzzling difference in the text.
    QVERIFY2(result.ran, result.failure.c_str());
    QCOMPARE(result.report, std::to_string(int(BackupFolderProblem::NotWritable)) + "|"
                                + salvenda::platform::conditionName(Condition::AccessDenied) + "|" + backup);
}

// Makes a first archive, changes the folder, and cancels while the second one is being packed. The
// first archive must then be the same byte for byte, with no half-written file beside it.
void tst_BackupRun::cancelKeepsPreviousArchive()
{
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "primera version");
    const RunReport first = runBackup(entriesOf({folder}), 1, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(first.packedCount(), 1);
    const QString archive = QString::fromStdString(first.entries[0].archive);
    const QByteArray before = testsupport::readFile(archive);

    // The change is needed: with the default options an unchanged folder keeps its archive and is
    // not packed again, so the cancelling packer would not be called.
    testsupport::writeFile(folder + "/a.txt", "segunda version, que no debe llegar");
    // The user cancels while the folder is being packed.
    Packer cancelling = [&](const PackRequest& request, const ZipCallbacks& callbacks, const std::atomic<bool>& stop) {
        // Raised before packFolder is called, so the cancel falls inside the packing of the first
        // entry and not between two entries.
        m_cancel = true;
        return packFolder(request.source, request.archive, ZipOptions {}, callbacks, stop);
    };
    // The same folder stands twice in the list, so there is a second entry waiting that must not
    // be started after the cancel.
    const RunReport second =
        runBackup(entriesOf({folder, folder}), 2, m_backup.toStdString(), {}, m_cancel, cancelling);
    QVERIFY(second.cancelled);
    QCOMPARE(second.entries.size(), size_t(1));  // the run stopped there
    QVERIFY(second.entries[0].cancelled);
    QCOMPARE(testsupport::readFile(archive), before);
    // The listing asks for hidden files too, since the temporary files begin with a dot and would
    // otherwise be missed. The lock file stays in the backup folder, so it is expected here only
    // when the archive lies there directly and not in a drive subfolder. It stands first because
    // entryList sorts by name.
    const QString archives = archivesFolder(m_backup, folder);
    QStringList expected {QFileInfo(archive).fileName()};
    if (archives == m_backup)
        expected.prepend(QString(RunLock::fileName()));
    QCOMPARE(QDir(archives).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), expected);
}

namespace {

// Where things lie in an archive file, as its own headers tell.
struct ArchivePlaces {
    // The index and the bytes have to come from the same state of the file, as the offsets from
    // one are used to read in the other. placesOf fills both together.
    ArchiveIndex index;
    QByteArray bytes;
    // Gives the start of the local header, or -1 for a name that is not in the archive. The lists
    // names and entries run in parallel, so the position found in one is used in the other.
    qint64 entryOffset(const std::string& name) const
    {
        const auto it = std::find(index.names.begin(), index.names.end(), name);
        return it == index.names.end() ? -1 : qint64(index.entries[std::size_t(it - index.names.begin())].localOffset);
    }
    // Where the central record of `name` starts.
    qint64 centralRecordOffset(const std::string& name) const
    {
        qint64 at = qint64(index.centralOffset);
        for (const std::string& each : index.names) {
            if (each == name)
                return at;
            at += 46 + le16(at + 28) + le16(at + 30) + le16(at + 32);
        }
        return -1;
    }
    // ZIP numbers have their low byte first: the bytes 0x2E 0x01 give 0x012E, or 302. The cast to
    // quint8 matters because char may be signed, and a byte from 0x80 up would then turn negative
    // and spoil the sum.
    int le16(qint64 p) const { return quint8(bytes[p]) | (quint8(bytes[p + 1]) << 8); }
    // Where the data of `name` start.
    qint64 dataOffset(const std::string& name) const
    {
        const qint64 at = entryOffset(name);
        return at + 30 + le16(at + 26) + le16(at + 28);
    }
};

// The error is not kept; whoever calls this checks index.readable before using an offset.
ArchivePlaces placesOf(const std::string& path)
{
    SystemError error;
    return {readArchiveIndex(path, error), testsupport::readFile(QString::fromStdString(path))};
}

}  // namespace

void tst_BackupRun::namesWindowsCannotHoldAreNoted()
{
#ifdef Q_OS_WIN
    QSKIP("Windows makes none of these names");
#endif
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    // Seven files, four of them noted. "bien.txt" and "sub/ok" are harmless, and of the twins
    // sub/Carta and sub/carta just the second is noted, as one of the two could keep its name.
    for (const char* name : {"bien.txt", "a:b.txt", "CON", "informe.", "sub/Carta", "sub/carta", "sub/ok"})
        testsupport::writeFile(folder + "/" + name, "x");
    // The order matters: the full run makes the archive, and the run after it finds the folder
    // unchanged. The notes must be the same both times, although nothing is packed the second
    // time.
    for (const bool full : {true, false}) {
        BackupOptions options;
        options.full = full;
        const RunReport run = runBackup(entriesOf({folder}), 1, m_backup.toStdString(), {}, m_cancel, {}, {}, options);
        QCOMPARE(run.packedCount(), 1);
        QCOMPARE(run.entries[0].unchanged, !full);  // packed, then kept as it was
        const WindowsUnfitNames& names = run.entries[0].windowsNames;
        QCOMPARE(names.count, std::uint64_t(4));
        // The map makes the comparison independent of the order in which the names were found. As
        // a name noted twice would vanish in it, the count is compared separately above.
        std::map<std::string, WindowsNameFault> faults;
        for (const WindowsUnfitName& name : names.first)
            faults[name.name] = name.fault;
        QCOMPARE(faults, (std::map<std::string, WindowsNameFault> {
                             {"datos/a:b.txt", WindowsNameFault::ReservedCharacter},
                             {"datos/CON", WindowsNameFault::DeviceName},
                             {"datos/informe.", WindowsNameFault::TrailingDotOrSpace},
                             {"datos/sub/carta", WindowsNameFault::CaseTwin},
                         }));
    }
}

void tst_BackupRun::damagedNewArchiveKeepsPreviousArchive_data()
{
    // The new archive is damaged once written, before it is read back.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("entry");  // the entry the account names; empty: the archive's
    QTest::addColumn<int>("kind");  // -1: the data's check (inflate, size or CRC)
    QTest::addColumn<int>("field");
    // Rows in which no single header field is to blame expect this value, so the test can compare
    // the field in all rows alike.
    const int none = int(HeaderField::None);
    // What a flipped byte does to deflated data depends on where it falls: inflating may fail,
    // give a wrong length, or give wrong bytes of the right length. The row therefore does not fix
    // the kind and uses -1.
    QTest::newRow("a byte of deflated data flipped") << "deflated data"
                                                     << "datos/texto.txt" << -1 << none;
    // Stored data are the file's own bytes, so a flipped one changes neither length nor structure,
    // and the CRC alone can tell.
    QTest::newRow("a byte of stored data flipped") << "stored data"
                                                   << "datos/ruido.bin" << int(ArchiveFaultKind::Crc) << none;
    QTest::newRow("central directory signature broken") << "central signature"
                                                        << "" << int(ArchiveFaultKind::CentralDirectory) << none;
    // Here just one of the two headers is changed. The check must notice that they disagree, and
    // name the field, even when the data fit one of them.
    QTest::newRow("CRC changed in the central directory")
        << "central crc"
        << "datos/texto.txt" << int(ArchiveFaultKind::HeaderMismatch) << int(HeaderField::Crc);
    QTest::newRow("name changed in a local header")
        << "local name"
        << "datos/ruido.bin" << int(ArchiveFaultKind::HeaderMismatch) << int(HeaderField::Name);
    // The archive's own records lie at its end, so losing the last byte is a fault of the archive
    // as a whole, with no entry to name.
    QTest::newRow("archive cut short") << "cut"
                                       << "" << int(ArchiveFaultKind::CentralDirectory) << none;
    QTest::newRow("method changed in a local header")
        << "local method"
        << "datos/texto.txt" << int(ArchiveFaultKind::HeaderMismatch) << int(HeaderField::Method);
    QTest::newRow("size changed in a local header")
        << "local size"
        << "datos/ruido.bin" << int(ArchiveFaultKind::HeaderMismatch) << int(HeaderField::CompressedSize);
    // Both headers agree, and say what cannot be.
    QTest::newRow("an entry reaching into the central directory")
        << "both sizes"
        << "datos/ruido.bin" << int(ArchiveFaultKind::Placement) << none;
    QTest::newRow("an unknown compression method") << "both methods"
                                                   << "datos/texto.txt" << int(ArchiveFaultKind::Method) << none;
}

// Makes a good archive, changes the folder, and packs it again with a packer that spoils the new
// file between writing and checking. The fault must be named exactly, the old archive must stay as
// it was, and the user's text must say both.
void tst_BackupRun::damagedNewArchiveKeepsPreviousArchive()
{
#ifdef Q_OS_WIN
    QSKIP("the writer holds its temporary file without sharing it for writing on Windows, so the test cannot "
          "damage it in place; the check itself is the same code on every system");
#endif
    QFETCH(QString, damage);
    QFETCH(QString, entry);
    QFETCH(int, kind);
    QFETCH(int, field);
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    QByteArray text;
    // 2000 similar lines compress well, so this file is deflated, and its data are still long
    // enough for the byte at offset 100 to lie inside them.
    for (int i = 0; i < 2000; ++i)
        text += "línea " + QByteArray::number(i) + " de un texto que se comprime bien\n";
    // Noise does not get smaller by deflating, so this file is stored as it is. Its 65536 bytes
    // leave room for the byte at offset 1000.
    QByteArray noise(64 * 1024, '\0');
    quint32 state = 12345;
    for (char& c : noise) {
        // The product is meant to overflow; quint32 wraps round at 2^32. The top byte is taken
        // because the low bits of such a generator repeat after a short while. The fixed start
        // gives the same file, and so the same archive layout, in each row.
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    testsupport::writeFile(folder + "/texto.txt", text);
    testsupport::writeFile(folder + "/ruido.bin", noise);
    const RunReport first = runBackup(entriesOf({folder}), 1, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(first.packedCount(), 1);
    const QString archive = QString::fromStdString(first.entries[0].archive);
    const QByteArray before = testsupport::readFile(archive);

    // One more line, so that the second run sees a changed folder and really calls the damaging
    // packer.
    testsupport::writeFile(folder + "/texto.txt", text + "una línea más\n");
    Packer damaging = [&](const PackRequest& request, const ZipCallbacks& callbacks, const std::atomic<bool>& stop) {
        ZipOptions options;
        // Passes on the label that the run made for this folder, so the damaged archive differs
        // from a normal one by the damage alone.
        options.comment = request.comment;
        // Called with the path of the finished temporary file, before it is checked. A QVERIFY
        // that fails in here leaves the hook and not the test; the archive is then undamaged, and
        // the checks after the run fail too.
        options.beforeVerify = [&](const std::string& temporary) {
            const ArchivePlaces places = placesOf(temporary);
            QVERIFY(places.index.readable);
            // The QFile is local to the hook, so it is flushed and closed when the hook ends, and
            // the check that follows reads the damaged bytes.
            QFile file(QString::fromStdString(temporary));
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Stays -1 when no byte is to be flipped, as in the "cut" row, which shortens the file
            // instead.
            qint64 at = -1;
            qint64 also = -1;  // a second byte flipped with the first
            if (damage == "deflated data")
                at = places.dataOffset("datos/texto.txt") + 100;
            else if (damage == "stored data")
                at = places.dataOffset("datos/ruido.bin") + 1000;
            else if (damage == "central signature")
                at = qint64(places.index.centralOffset) + 1;
            else if (damage == "local name")
                at = places.entryOffset("datos/ruido.bin") + 30 + 6;
            else if (damage == "cut")
                QVERIFY(file.resize(file.size() - 1));
            else if (damage == "central crc")
                at = places.centralRecordOffset("datos/texto.txt") + 16;
            else if (damage == "local method")
                at = places.entryOffset("datos/texto.txt") + 8;
            else if (damage == "local size")
                at = places.entryOffset("datos/ruido.bin") + 18 + 2;
            else if (damage == "both sizes") {
                // The compressed size, 2 MB more in both headers: more than
                // lies before the central directory.
                at = places.entryOffset("datos/ruido.bin") + 18 + 2;
                // The same field stands two bytes later in a central record than in a local header
                // (20 against 18), because the central one has an additional version field in
                // front. Adding 2 reaches the third byte of the size, worth 65536 for each unit.
                also = places.centralRecordOffset("datos/ruido.bin") + 20 + 2;
            } else if (damage == "both methods") {
                // The method stands at 8 in the local header and at 10 in the central record.
                // Deflate is 8, and 8 with bit 0x20 flipped is 40 in both, so the headers agree on
                // a method that the check does not know.
                at = places.entryOffset("datos/texto.txt") + 8;
                also = places.centralRecordOffset("datos/texto.txt") + 10;
            }
            // Handles one or two places alike; a negative one was not set for this row and is
            // passed over.
            for (const qint64 place : {at, also}) {
                if (place < 0)
                    continue;
                QVERIFY(file.seek(place));
                // Flipping one bit always changes the byte. In the name row the "r" of "ruido.bin"
                // becomes "R"; in the size rows the third byte goes from 0x01 to 0x21, so 65536
                // becomes 2162688, which is 2 MB more. The old value comes from the bytes read
                // before the damage.
                const char flipped = char(places.bytes[place] ^ 0x20);
                QCOMPARE(file.write(&flipped, 1), qint64(1));
            }
        };
        // The listing is moved out of the request, so a packer can do this once per request and
        // must not look at the listing afterwards.
        return packListing(std::move(*request.listing), request.archive, options, callbacks, stop);
    };
    const RunReport second = runBackup(entriesOf({folder}), 1, m_backup.toStdString(), {}, m_cancel, damaging);

    QCOMPARE(second.entries.size(), size_t(1));
    const EntryReport& report = second.entries[0];
    QCOMPARE(report.failure, EntryFailure::Packing);
    QVERIFY(report.checkFault);
    // Compared with the row's entry also when that is empty: a fault of the whole archive must not
    // blame one file.
    QCOMPARE(QString::fromStdString(report.checkFault->entry), entry);
    if (kind >= 0)
        QCOMPARE(int(report.checkFault->kind), kind);
    else
        QVERIFY(report.checkFault->kind == ArchiveFaultKind::Data || report.checkFault->kind == ArchiveFaultKind::Size
                || report.checkFault->kind == ArchiveFaultKind::Crc);
    QCOMPARE(int(report.checkFault->field), field);
    QCOMPARE(testsupport::readFile(archive), before);
    const QString archives = archivesFolder(m_backup, folder);
    // With hidden files asked for, a rejected temporary archive that was left lying there would
    // show up as an additional name.
    QStringList expected {QFileInfo(archive).fileName()};
    if (archives == m_backup)
        expected.prepend(QString(RunLock::fileName()));
    QCOMPARE(QDir(archives).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), expected);

    // The text for the user is part of the promise: it has to say that the check failed and, at
    // its end, that the earlier archive is kept.
    const QString told = QString::fromStdString(salvenda::frontend::backupsummary::failureText(report));
    QVERIFY2(told.contains(QStringLiteral("no pasó la comprobación")), qPrintable(told));
    QVERIFY2(told.endsWith(QStringLiteral("; se conserva el archivo anterior")), qPrintable(told));
    if (!entry.isEmpty())
        QVERIFY2(told.contains("la entrada \"" + entry + "\""), qPrintable(told));
    // The full account must hold the same sentence, so that the reason is not lost between the
    // single entry and the summary of the run.
    const QString account = QString::fromStdString(
        salvenda::frontend::backupsummary::fullText(second, m_backup.toStdString(), std::chrono::system_clock::now()));
    QVERIFY2(account.contains(told), qPrintable(account));
}

void tst_BackupRun::archiveUnderTheNameIsKept_data()
{
    // What lies under the archive name of /…/a/b before it is backed up alone.
    QTest::addColumn<QString>("before");
    // Says which of the two outcomes a row expects: the archive found is taken as b's own, or it
    // is left alone and b's archive gets another name.
    QTest::addColumn<bool>("replaced");  // true: it is b's own and is replaced in place
    QTest::addColumn<int>("reason");
    QTest::newRow("another folder's labelled archive") << "other" << false << int(RenameReason::OtherFolder);
    // This row and "foreign" both plant an archive without a label. They differ in what it holds,
    // the folder b or the folder otra, and that has to be enough to tell them apart.
    QTest::newRow("an earlier version's archive of b") << "earlier" << true << int(RenameReason::None);
    QTest::newRow("someone else's archive") << "foreign" << false << int(RenameReason::NotOurs);
    QTest::newRow("not an archive at all") << "garbage" << false << int(RenameReason::NotOurs);
    QTest::newRow("a cut-off archive") << "truncated" << false << int(RenameReason::NotOurs);
}

// Runs a-b first to learn the shared archive name, puts the row's content there, and then backs up
// a/b by itself. As a-b is not in that second list, the run can learn of the clash only from the
// file on disk.
void tst_BackupRun::archiveUnderTheNameIsKept()
{
    QFETCH(QString, before);
    QFETCH(bool, replaced);
    QFETCH(int, reason);
    const QString dashed = m_dir->filePath(QStringLiteral("a-b"));
    const QString nested = m_dir->filePath(QStringLiteral("a/b"));
    const QString other = m_dir->filePath(QStringLiteral("otra"));
    testsupport::writeFile(dashed + "/guion.txt", "solo existe en a-b");
    testsupport::writeFile(nested + "/anidada.txt", "2");
    testsupport::writeFile(other + "/ajena.txt", "3");

    // Only a-b is checked in the first run, only a/b in the next ones.
    const RunReport first = runBackup(entriesOf({dashed}), 2, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(first.packedCount(), 1);
    // The path that the first run chose for a-b is also the plain name of a/b. In the "other" row
    // none of the branches below applies, and the labelled archive of a-b simply stays.
    const QString plain = QString::fromStdString(first.entries[0].archive);
    if (before == QLatin1String("earlier")) {
        packUnlabelled(nested, plain);
    } else if (before == QLatin1String("foreign")) {
        packUnlabelled(other, plain);
    } else if (before == QLatin1String("garbage")) {
        testsupport::writeFile(plain, "no soy un ZIP");
    } else if (before == QLatin1String("truncated")) {
        // The directory of a ZIP lies at its end, so the first 60 bytes still begin like an
        // archive but can no longer be read as one.
        testsupport::writeFile(plain, testsupport::readFile(plain).left(60));
    }
    // Read after the row's content was put in place, as this is the state that the later runs must
    // not touch.
    const QByteArray held = testsupport::readFile(plain);

    const RunReport second = runBackup(entriesOf({nested}), 2, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(second.packedCount(), 1);
    const EntryReport& entry = second.entries[0];
    QCOMPARE(int(entry.renameReason), reason);
    QCOMPARE(entry.renamed, !replaced);
    // hadPrevious speaks of the archive's final name. When b's archive has to go elsewhere,
    // nothing of its own was there yet, so the file under the plain name does not count.
    QCOMPARE(entry.hadPrevious, replaced);
    if (replaced) {
        QCOMPARE(QString::fromStdString(entry.archive), plain);
        QCOMPARE(testsupport::archiveNames(plain), (QStringList {"b/", "b/anidada.txt"}));
        return;
    }
    QCOMPARE(testsupport::readFile(plain), held);
    // The report keeps the name that the archive would have had, so the user can be told which
    // file was in the way.
    QCOMPARE(QString::fromStdString(entry.plainArchive), plain);
    // The folder's path can be known just in this row, as its archive is the one with a label that
    // says where it comes from.
    if (before == QLatin1String("other"))
        QCOMPARE(QString::fromStdString(entry.otherFolder), native(dashed));
    const QString own = QString::fromStdString(entry.archive);
    QVERIFY(own != plain && own.endsWith(QStringLiteral(".zip")));
    QCOMPARE(testsupport::archiveNames(own), (QStringList {"b/", "b/anidada.txt"}));

    // The next run finds its own archive again and replaces it; the first
    // folder, checked again, still has its archive under the plain name.
    const RunReport third = runBackup(entriesOf({nested}), 2, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(QString::fromStdString(third.entries[0].archive), own);
    QVERIFY(third.entries[0].hadPrevious);
    QCOMPARE(testsupport::readFile(plain), held);
    // In the other rows the content under the plain name was replaced and is no longer the archive
    // of a-b, so going back to a-b proves something here alone.
    if (before == QLatin1String("other")) {
        const RunReport fourth = runBackup(entriesOf({dashed}), 2, m_backup.toStdString(), {}, m_cancel);
        QCOMPARE(QString::fromStdString(fourth.entries[0].archive), plain);
        QVERIFY(!fourth.entries[0].renamed);
    }
}

void tst_BackupRun::everyArchiveSaysWhichFolderItHolds()
{
    // The space and the "ñ" show that the path survives its way through the archive's comment
    // unchanged.
    const QString folder = m_dir->filePath(QStringLiteral("Documentos año"));
    testsupport::writeFile(folder + "/a.txt", "a");
    const RunReport run = runBackup(entriesOf({folder}), 1, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(run.packedCount(), 1);
    const std::optional<ArchiveLabel> label = labelOf(run.entries[0].archive);
    QVERIFY(label);
    QCOMPARE(label->version, 1);
    QCOMPARE(QString::fromStdString(label->folder), native(folder));
    // Readers take the comment in their stride and show it as it is.
    const QString archive = QString::fromStdString(run.entries[0].archive);
    // unzip -z prints the archive's comment, so this sees the label as another program would show
    // it.
    QVERIFY(testsupport::runUnzip({QStringLiteral("-z"), archive}).output.contains("carpeta=" + native(folder)));
    QCOMPARE(testsupport::runUnzip({QStringLiteral("-tq"), archive}).exitCode, 0);

    // Both names held by other folders: nothing is replaced.
    const QString dashed = m_dir->filePath(QStringLiteral("a-b"));
    const QString nested = m_dir->filePath(QStringLiteral("a/b"));
    testsupport::writeFile(dashed + "/guion.txt", "1");
    testsupport::writeFile(nested + "/anidada.txt", "2");
    const RunReport first = runBackup(entriesOf({dashed}), 1, m_backup.toStdString(), {}, m_cancel);
    const QString plain = QString::fromStdString(first.entries[0].archive);
    // Computes the name that a/b falls back to when its plain name is taken, so that the test can
    // occupy that one as well.
    const QString tagged =
        QString::fromStdString(distinctArchivePath(plain.toStdString(), native(nested).toStdString()));
    // An archive of a third folder, which therefore cannot pass for one of a/b. With a-b's archive
    // under the plain name, both places are now taken.
    packUnlabelled(folder, tagged);
    const QByteArray plainBefore = testsupport::readFile(plain);
    const QByteArray taggedBefore = testsupport::readFile(tagged);
    const RunReport clash = runBackup(entriesOf({nested}), 1, m_backup.toStdString(), {}, m_cancel);
    // The entry fails instead of looking for a third name, and both files must stay as they were.
    QCOMPARE(clash.entries[0].failure, EntryFailure::NameTaken);
    QCOMPARE(testsupport::readFile(plain), plainBefore);
    QCOMPARE(testsupport::readFile(tagged), taggedBefore);
}

void tst_BackupRun::entriesThatNameNoFolder_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("failure");
    // The length is given because a QByteArray made from the bare literal would end at the NUL and
    // hold just "/tmp", a good folder. The count is 4 for "/tmp", 1 for the NUL and 6 for
    // "/datos", which makes 11.
    QTest::newRow("a NUL: \"/\" to the system") << QByteArray("/tmp\0/datos", 11) << int(EntryFailure::NulInEntry);
    QTest::newRow("a NUL first") << QByteArray("\0/", 2) << int(EntryFailure::NulInEntry);
    QTest::newRow("relative") << QByteArray("sub/carpeta") << int(EntryFailure::RelativeEntry);
    QTest::newRow("dot") << QByteArray(".") << int(EntryFailure::RelativeEntry);
    QTest::newRow("dot dot") << QByteArray("..") << int(EntryFailure::RelativeEntry);
}

// Puts a bad entry in front of a good one: the bad one must be refused by its text, before the
// system is asked, and the good one must still be packed.
void tst_BackupRun::entriesThatNameNoFolder()
{
    QFETCH(QByteArray, entry);
    QFETCH(int, failure);
    const QString good = m_dir->filePath(QStringLiteral("buena"));
    testsupport::writeFile(good + "/a.txt", "a");
    // The relative entries would find these from the test's folder.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    testsupport::writeFile(m_dir->filePath(QStringLiteral("sub/carpeta/b.txt")), "b");

    int measured = 0;
    BackupEvents events;
    events.measured = [&](double) { ++measured; };
    // Built by hand rather than with entriesOf, with an explicit length, so that the bytes after a
    // NUL reach the run and relative texts stay as they are.
    std::vector<BackupEntry> entries {{0, std::string(entry.constData(), std::size_t(entry.size()))},
                                      {1, native(good).toStdString()}};
    const RunReport run = runBackup(entries, 2, m_backup.toStdString(), events, m_cancel);
    // Set back before the first comparison, because a failing QCOMPARE leaves the function at once
    // and the process would then stay in a folder that init() is about to delete.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
    QCOMPARE(run.entries.size(), size_t(2));
    QCOMPARE(int(run.entries[0].failure), failure);
    QVERIFY(run.entries[0].archive.empty());
    QVERIFY(run.entries[1].packed());
    QCOMPARE(measured, 1);  // only the good entry was walked
    QCOMPARE(QDir(archivesFolder(m_backup, good)).entryList(QDir::Files),
             QStringList {QFileInfo(QString::fromStdString(run.entries[1].archive)).fileName()});
}

void tst_BackupRun::trailingSeparatorIsTheSameFolder()
{
    const QString folder = m_dir->filePath(QStringLiteral("docs"));
    testsupport::writeFile(folder + "/a.txt", "a");
    // Two separators at the end, so that taking off a single one would not be enough to reach the
    // plain folder.
    const RunReport first = runBackup(entriesOf({folder + "//"}), 1, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(first.packedCount(), 1);
    const RunReport second = runBackup(entriesOf({folder}), 1, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(second.entries[0].archive, first.entries[0].archive);
    QVERIFY(!second.entries[0].renamed);
    QCOMPARE(QDir(archivesFolder(m_backup, folder)).entryList(QDir::Files).size(), 1);
    QCOMPARE(testsupport::archiveNames(QString::fromStdString(first.entries[0].archive)),
             (QStringList {"docs/", "docs/a.txt"}));
    // The label holds the folder without the separators, although the run was given them. The next
    // run, with the other spelling, can thus recognize the archive as its own.
    QCOMPARE(QString::fromStdString(labelOf(first.entries[0].archive)->folder), native(folder));
    // A root must keep its separator: without it "/" would become an empty text.
    QCOMPARE(plainEntryFolder("/"), std::string("/"));
    QCOMPARE(plainEntryFolder("C:\\"), std::string("C:\\"));  // not the drive's current folder
}

void tst_BackupRun::countsWhatWentIntoTheArchive()
{
    const QString folder = m_dir->filePath(QStringLiteral("cinco"));
    for (int i = 0; i < 5; ++i)
        testsupport::writeFile(folder + QStringLiteral("/f%1.txt").arg(i), "x");
    // One file vanishes between the listing and the packing.
    BackupEvents events;
    events.measured = [&](double) { QFile::remove(folder + "/f2.txt"); };
    const RunReport run = runBackup(entriesOf({folder}), 1, m_backup.toStdString(), events, m_cancel);
    QCOMPARE(run.packedCount(), 1);
    // Five files were listed but one was gone when its turn came. The report has to give the 4
    // that are in the archive, not the number from the listing.
    QCOMPARE(run.entries[0].files, std::uint64_t(4));
    QVERIFY(!run.entries[0].hadPrevious);
    // One entry for the folder "cinco/" itself and four for the files.
    QCOMPARE(testsupport::archiveNames(QString::fromStdString(run.entries[0].archive)).size(), 1 + 4);
}

void tst_BackupRun::backupFolderGoneMidRun_data()
{
    QTest::addColumn<bool>("bareFolderLeft");
    QTest::newRow("share unmounted: its bare mount point is left") << true;
    QTest::newRow("drive unplugged: nothing is left") << false;
}

// Takes the backup folder away after the first archive is finished. The run must notice this
// before it begins the second folder, and must not go on writing into whatever stands at the old
// path.
void tst_BackupRun::backupFolderGoneMidRun()
{
    QFETCH(bool, bareFolderLeft);
    QStringList folders;
    for (const char* name : {"uno", "dos", "tres"}) {
        folders << m_dir->filePath(QString::fromLatin1(name));
        testsupport::writeFile(folders.last() + "/a.txt", "a");
    }
    const QString away = m_dir->filePath(QStringLiteral("desconectada"));
    int packed = 0;
    bool movedAway = false;
    // Packs as usual and, after the first archive, renames the backup folder, which is how the
    // test plays an unplugged drive. The first entry is complete by then, so the loss falls
    // between two entries.
    Packer unplugging = [&](const PackRequest& request, const ZipCallbacks& callbacks, const std::atomic<bool>& stop) {
        ZipOptions options;
        options.comment = request.comment;
        const ZipResult result = packFolder(request.source, request.archive, options, callbacks, stop);
        if (++packed == 1) {
            // The result is kept because a system may refuse to move a folder in which a file is
            // open; the rest of the test would then mean nothing and is skipped.
            movedAway = QDir().rename(m_backup, away);
            if (bareFolderLeft)
                QDir().mkpath(m_backup);
        }
        return result;
    };
    QStringList started;
    BackupEvents events;
    events.entryStarted = [&](const BackupEntry& e) { started << QString::fromStdString(e.folder); };
    const RunReport run = runBackup(entriesOf(folders), 3, m_backup.toStdString(), events, m_cancel, unplugging);
    if (!movedAway)
        QSKIP("the system refused to move the backup folder away while the run holds its lock file open there (as "
              "Windows itself does; Wine lets it)");
    QVERIFY(run.backupFolderLost);
    QCOMPARE(started, QStringList {native(folders[0])});
    // Of three folders, one was started and two are reported as not started, so the report still
    // accounts for all of them. The packer's own count confirms that it was not called again.
    QCOMPARE(run.entries.size(), size_t(1));
    QCOMPARE(run.notStarted, 2);
    QCOMPARE(packed, 1);
    // Nothing was written where the backup folder was.
    if (bareFolderLeft)
        QCOMPARE(QDir(m_backup).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    else
        QVERIFY(!QFileInfo::exists(m_backup));
}

void tst_BackupRun::backupFolderSwappedWhilePacking_data()
{
    // The drive is unplugged during the first folder's walk or packing:
    // its bare mount point is left at the path.
    QTest::addColumn<QString>("when");
    QTest::newRow("before the temporary archive is made") << "before";
    QTest::newRow("while it is written") << "writing";
    QTest::newRow("right before it replaces the archive") << "rename";
}

// Unlike backupFolderGoneMidRun, the folder goes away while an entry is being worked on. That
// entry itself must then fail, and its archive must not appear under its name in either place.
void tst_BackupRun::backupFolderSwappedWhilePacking()
{
    QFETCH(QString, when);
    QStringList folders;
    for (const char* name : {"uno", "dos"}) {
        folders << m_dir->filePath(QString::fromLatin1(name));
        testsupport::writeFile(folders.last() + "/a.txt", "a");
    }
    const QString away = m_dir->filePath(QStringLiteral("desconectada"));
    bool movedAway = false;
    // An empty folder is put back at the old path at once. A check that merely asks whether the
    // path exists would be satisfied by it.
    const auto unplug = [&] {
        movedAway = QDir().rename(m_backup, away);
        QDir().mkpath(m_backup);
    };
    Packer unplugging = [&](const PackRequest& request, const ZipCallbacks& callbacks, const std::atomic<bool>& stop) {
        ZipOptions options;
        options.comment = request.comment;
        // Counts how often the packer asks whether the backup folder is still the right one. The
        // second question comes just before the archive takes its name, so the "rename" row pulls
        // the folder away at that moment.
        int asked = 0;
        options.placeHolds = [&] {
            if (++asked == 2 && when == "rename")
                unplug();
            // The answer is still the run's own; the hook picks the moment and does not decide the
            // result.
            return request.backupFolderHolds();
        };
        if (when == "before")
            unplug();
        else if (when == "writing")
            options.beforeVerify = [&](const std::string&) { unplug(); };
        // In the "before" row the folder has already been swapped here, in the "writing" row the
        // hook does it once the file is written, and in the "rename" row the second placeHolds
        // call does.
        return packListing(std::move(*request.listing), request.archive, options, callbacks, stop);
    };
    const RunReport run = runBackup(entriesOf(folders), 2, m_backup.toStdString(), {}, m_cancel, unplugging);
    if (!movedAway)
        QSKIP("the system refused to move the backup folder away while the run holds its lock file open there (as "
              "Windows itself does; Wine lets it)");
    QVERIFY(run.backupFolderLost);
    QCOMPARE(run.entries.size(), size_t(1));
    // The loss is told apart from an ordinary packing failure, because it ends the run: the second
    // folder counts as not started and not as failed.
    QCOMPARE(run.entries[0].failure, EntryFailure::BackupFolderLost);
    QVERIFY(!run.entries[0].packed());
    QCOMPARE(run.notStarted, 1);
    QCOMPARE(run.packedCount(), 0);
    // Nothing was written under the bare mount point, and no archive took
    // its name in the folder that went away.
    QCOMPARE(QDir(m_backup).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // Looks into the folder that was moved away. A temporary file may be left there, and its name
    // does not end in ".zip", so the filter asks just for finished archives.
    QCOMPARE(QDir(away).entryList({QStringLiteral("*.zip")}, QDir::AllEntries), QStringList());
}

void tst_BackupRun::listedFolderHoldingBackupsIsRefused_data()
{
    // Relative to the test folder; the backup folder is "respaldos", the
    // mirror "espejo".
    QTest::addColumn<QString>("listed");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("holder");
    QTest::newRow("the backup folder") << "respaldos" << int(EntryFailure::InBackupFolder) << "respaldos";
    QTest::newRow("inside the backup folder") << "respaldos/C" << int(EntryFailure::InBackupFolder) << "respaldos";
    // Names the backup folder by way of its neighbour "datos" and with a separator at the end, so
    // comparing the texts would not find the match.
    QTest::newRow("the backup folder, other spelling")
        << "datos/../respaldos/" << int(EntryFailure::InBackupFolder) << "respaldos";
    QTest::newRow("the backup folder through a link") << "enlace" << int(EntryFailure::InBackupFolder) << "respaldos";
    QTest::newRow("inside, through a link") << "enlace/C" << int(EntryFailure::InBackupFolder) << "respaldos";
    QTest::newRow("a mirror") << "espejo" << int(EntryFailure::InMirror) << "espejo";
    QTest::newRow("inside a mirror") << "espejo/viejo" << int(EntryFailure::InMirror) << "espejo";
    // The counterpart to the other rows: a folder next to the backup folder and the mirror must
    // still be packed, so refusing everything under the same parent would fail here.
    QTest::newRow("beside them") << "datos" << int(EntryFailure::None) << "";
}

void tst_BackupRun::listedFolderHoldingBackupsIsRefused()
{
    QFETCH(QString, listed);
    QFETCH(int, failure);
    QFETCH(QString, holder);
    const QString mirror = m_dir->filePath(QStringLiteral("espejo"));
    testsupport::writeFile(m_backup + "/C/viejo.zip", "archivo anterior");
    testsupport::writeFile(mirror + "/viejo/x.zip", "copia anterior");
    testsupport::writeFile(m_dir->filePath(QStringLiteral("datos/a.txt")), "a");
    // The link is tried in all rows, but a system that cannot make one skips just the rows whose
    // listed folder goes through it.
    if (!testsupport::makeLink(m_backup.toStdString(), m_dir->filePath(QStringLiteral("enlace")).toStdString(), true)
        && listed.startsWith("enlace"))
        QSKIP(kNoLinksHere);
    // filePath() joins the texts without tidying them, so "datos/../respaldos/" reaches the run
    // with its ".." still in it.
    const QString folder = m_dir->filePath(listed);

    bool walked = false;
    BackupEvents events;
    events.measured = [&](double) { walked = true; };
    const RunReport run =
        runBackup(entriesOf({folder}), 1, m_backup.toStdString(), events, m_cancel, {}, {native(mirror).toStdString()});
    QCOMPARE(run.entries.size(), size_t(1));
    QCOMPARE(int(run.entries[0].failure), failure);
    if (failure == int(EntryFailure::None)) {
        QVERIFY(run.entries[0].packed());
        return;
    }
    // The path reported is that of the backup folder or mirror as the run was given it, and not
    // the link or subfolder that was listed. The user can so see which setting the entry collides
    // with.
    QCOMPARE(QDir::fromNativeSeparators(QString::fromStdString(run.entries[0].failurePath)), m_dir->filePath(holder));
    // The refusal comes before the walk, so not even the size of the folder was measured.
    QVERIFY(!walked);
    // Nothing was packed: the backup folder holds what it held, and the lock.
    QCOMPARE(QDir(m_backup).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList {QString(RunLock::fileName()), "C"}));
    QCOMPARE(QDir(m_backup + "/C").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList {"viejo.zip"});
}

void tst_BackupRun::backupFolderTextsThatNameNoFolder_data()
{
    // "@" stands for the test folder; each folder named exists.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("problem");
    // The length keeps what follows the NUL: "@/respaldos" has 11 bytes, the NUL 1 and "/../fuera"
    // 9, together 21. Cut at the NUL, the text would name the good backup folder.
    QTest::newRow("a NUL, then a way out")
        << QByteArray("@/respaldos\0/../fuera", 21) << int(BackupFolderProblem::ControlCharacter);
    QTest::newRow("a line break inside") << QByteArray("@/res\npaldos") << int(BackupFolderProblem::ControlCharacter);
    QTest::newRow("a tab") << QByteArray("@/res\tpaldos") << int(BackupFolderProblem::ControlCharacter);
    QTest::newRow("an escape") << QByteArray("@/res\x1bpaldos") << int(BackupFolderProblem::ControlCharacter);
    // The bytes C2 9B are U+009B in UTF-8, a control character although both bytes lie above 0x7F.
    // A test for bytes below 0x20 would let it through.
    QTest::newRow("a control character beyond ASCII")
        << QByteArray("@/res\xC2\x9Bpaldos") << int(BackupFolderProblem::ControlCharacter);
    QTest::newRow("relative") << QByteArray("respaldos") << int(BackupFolderProblem::Relative);
    QTest::newRow("relative, from here") << QByteArray("./respaldos") << int(BackupFolderProblem::Relative);
}

// Makes the folders that the texts could lead to, so a refusal cannot come from a missing folder,
// and then looks into them to see that nothing was written.
void tst_BackupRun::backupFolderTextsThatNameNoFolder()
{
    QFETCH(QByteArray, text);
    QFETCH(int, problem);
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "a");
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("fuera"))));
    // Folders of those names, where the system takes them.
    for (const char* name : {"res\npaldos", "res\tpaldos", "res\x1bpaldos", "res\xC2\x9Bpaldos"})
        QDir().mkpath(m_dir->filePath(QString::fromUtf8(name)));
    // From here "respaldos" and "./respaldos" do name an existing folder, so they have to be
    // refused for being relative.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // Taken with its length, as the text may hold a NUL. The "@" is replaced after that; the
    // relative rows have none and stay as they are.
    std::string backup(text.constData(), std::size_t(text.size()));
    if (const auto at = backup.find('@'); at != std::string::npos)
        backup.replace(at, 1, native(m_dir->path()).toStdString());

    bool started = false;
    BackupEvents events;
    events.entryStarted = [&](const BackupEntry&) { started = true; };
    const RunReport run = runBackup(entriesOf({folder}), 1, backup, events, m_cancel);
    // Done before the comparisons, which leave the function when they fail and would otherwise
    // leave the process standing in the test folder.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
    QCOMPARE(int(run.backupFolderProblem), problem);
    QVERIFY(!started);
    // A run that did nothing because of its backup folder must not pass for one without problems,
    // even though it has no failed entry.
    QVERIFY(hasProblems(run));
    // Nothing was written anywhere, not even a lock.
    for (const char* name : {"respaldos", "fuera", "res\npaldos", "res\tpaldos", "res\x1bpaldos", "res\xC2\x9Bpaldos"})
        QCOMPARE(QDir(m_dir->filePath(QString::fromUtf8(name)))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
}

void tst_BackupRun::oneFolderSpelledTwoWays_data()
{
    // Two list entries, the folder "docs" spelled as the second one says.
    QTest::addColumn<QString>("spelling");
    QTest::newRow("double separator") << "@//docs";
    QTest::newRow("dot folder") << "@/./docs";
    QTest::newRow("separator at the end") << "@/docs/";
#ifdef Q_OS_WIN
    QTest::newRow("forward slashes") << "@/docs";  // the first entry is written with backslashes
    // Windows does not tell capitals from small letters in names, so this is the same folder there
    // and a different one on most other systems.
    QTest::newRow("other capitals") << "@/DOCS";
#endif
}

void tst_BackupRun::oneFolderSpelledTwoWays()
{
    QFETCH(QString, spelling);
    const QString folder = m_dir->filePath(QStringLiteral("docs"));
    testsupport::writeFile(folder + "/a.txt", "a");
    // The second entry does not go through entriesOf, whose native() would turn its slashes round
    // on Windows. It arrives spelled exactly as the row says.
    const std::vector<BackupEntry> entries {
        {0, native(folder).toStdString()},
        {1, QString(spelling).replace(QLatin1Char('@'), m_dir->path()).toStdString()}};

    // The first round has no archive to start from, the second finds the one just made. The first
    // entry therefore is unchanged in round 1 alone, the second entry in both rounds.
    for (int round = 0; round < 2; ++round) {
        const RunReport run = runBackup(entries, 2, m_backup.toStdString(), {}, m_cancel);
        // An entry whose archive was kept because nothing changed still counts as packed, hence 2
        // although the folder is packed at most once in a round.
        QCOMPARE(run.packedCount(), 2);
        QCOMPARE(run.entries[1].archive, run.entries[0].archive);
        QVERIFY(!run.entries[1].renamed);
        // Packed once: the second entry finds it as it was just packed, and
        // the next run finds both unchanged.
        QCOMPARE(run.entries[0].unchanged, round == 1);
        QVERIFY(run.entries[1].unchanged);
        QCOMPARE(QDir(archivesFolder(m_backup, folder)).entryList(QDir::Files),
                 QStringList {QFileInfo(QString::fromStdString(run.entries[0].archive)).fileName()});
    }
}

// Holds the lock of the backup folder, as another run would, and checks that a run started now
// does nothing but say who is in the way.
void tst_BackupRun::secondRunIsRefused()
{
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "a");
    RunLock other;
    // The lock is taken by this same process, so it has to hold between two RunLock objects and
    // not just between two programs.
    QCOMPARE(other.acquire(m_backup.toStdString()), RunLock::State::Held);
    bool started = false;
    BackupEvents events;
    events.entryStarted = [&](const BackupEntry&) { started = true; };
    const RunReport run = runBackup(entriesOf({folder}), 1, m_backup.toStdString(), events, m_cancel);
    QCOMPARE(run.backupFolderProblem, BackupFolderProblem::Busy);
    QVERIFY(!started);
    // The holder is this test, so its process number must turn up in the text that the report
    // gives.
    QVERIFY(run.lockHolder.find(std::to_string(QCoreApplication::applicationPid())) != std::string::npos);
    QCOMPARE(run.lockFile, other.path());
    // The lock file does not show in this listing, which leaves out hidden files; an archive
    // would.
    QCOMPARE(QDir(m_backup).entryList(QDir::Files), QStringList());

    // The same call succeeds once the lock is free, which shows that the lock was the reason for
    // the refusal.
    other.release();
    QCOMPARE(runBackup(entriesOf({folder}), 1, m_backup.toStdString(), events, m_cancel).packedCount(), 1);
}

// Plants temporary files of other archives in four places where a stopped run may leave them, and
// one that is still in use. The run packs an unrelated folder, so it must clear them by what they
// are and not because it needs their names.
void tst_BackupRun::leftoversOfAKilledRunAreCleared()
{
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "a");
    // Left by a killed run for other archives, in the backup folder and in a
    // drive subfolder; and one that a live writer still holds.
    testsupport::writeFile(m_backup + "/.otra.zip.partial-Ab12Cd", "a medias");
    testsupport::writeFile(m_backup + "/C/.Users-ana.zip.partial-Zz99yy", "a medias");
    // And beside the versions, in a dated folder and in its drive subfolder.
    testsupport::writeFile(m_backup + "/versiones/2026-12-01 10.00/.otra.zip.partial-Qq11rr", "a medias");
    testsupport::writeFile(m_backup + "/versiones/2026-12-01 10.00/C/.Users-ana.zip.partial-Ww22xx", "a medias");
    // Stays alive to the end of the test and holds its temporary file all that time. This one
    // looks like the leftovers by its purpose, but it must still be there after the run.
    ReplaceFile live;
    // create() returns an error that tests as false when all went well, hence the negation.
    QVERIFY(!live.create((m_backup + "/viva.zip").toStdString()));

    const RunReport run = runBackup(entriesOf({folder}), 1, m_backup.toStdString(), {}, m_cancel);
    QCOMPARE(run.packedCount(), 1);
    QVERIFY(!QFile::exists(m_backup + "/.otra.zip.partial-Ab12Cd"));
    QVERIFY(!QFile::exists(m_backup + "/C/.Users-ana.zip.partial-Zz99yy"));
    QVERIFY(!QFile::exists(m_backup + "/versiones/2026-12-01 10.00/.otra.zip.partial-Qq11rr"));
    QVERIFY(!QFile::exists(m_backup + "/versiones/2026-12-01 10.00/C/.Users-ana.zip.partial-Ww22xx"));
    QVERIFY(QFile::exists(QString::fromStdString(live.temporaryPath())));
}

// Makes a main() with a QCoreApplication and no window system, which is all these tests need. The
// moc file is included after it because the class with Q_OBJECT is defined in this source and not
// in a header.
QTEST_GUILESS_MAIN(tst_BackupRun)
#include "tst_backuprun.moc"
