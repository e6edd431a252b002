// The Spanish account of a run, byte by byte: the backup's summary and
// report, the mirror copy's wording and summary, and the unattended run's
// report and notice.

#include "frontend/backupsummary.h"
#include "frontend/mirrorcopytexts.h"
#include "frontend/runrecorder.h"
#include "frontend/sequenceaccount.h"
#include "frontend/shownname.h"

#include "backup/archivetree.h"
#include "backup/zipwriter.h"
#include "platform/fileaccess.h"
#include "platform/localtime.h"
#include "platform/systemerror.h"

#include "support/asuser.h"

#include <QtTest>

#include <cerrno>
#include <ctime>
#include <regex>
#include <set>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <set>

using namespace salvenda::backup;
using salvenda::platform::CopyStep;
using salvenda::platform::SystemError;

namespace {
// The system's own words for an errno value, in the user's language.
std::string systemMessage(int code) { return SystemError::fromErrno(code, {}).message(); }
}  // namespace
namespace summary = salvenda::frontend::backupsummary;
namespace mirror = salvenda::frontend::mirrorcopytexts;

// Qt Test keeps row values in QVariant, so a type used in addColumn() and QFETCH() needs a
// metatype declaration. These stand at global scope, outside the unnamed namespace, because the
// macro specialises a template of Qt's. They also come before the data functions that use the
// types.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(salvenda::backup::RunOutcome)
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// 14/11/2023 22:13:20 UTC.
const auto kWhen = std::chrono::system_clock::from_time_t(1700000000);

// TZ is process-wide and stays set after the test that set it, so a test whose expected text holds
// a date calls this first. The tzset() call makes the C library read the variable again. The zones
// are given in POSIX form, where the sign runs against the usual one: "CET-1" is one hour east of
// UTC and "ART3" three hours west.
void useTimeZone(const char* zone)
{
    // The variable goes in before tzset() runs; the other way round, the C library would keep
    // working with the previous zone.
    qputenv("TZ", zone);
    ::tzset();
}

// `text` with kWhen's date as the account writes it on this system: Windows
// takes no zone from TZ (its times are in the zone the system is set to, see
// tst_LocalTime), so there the date in the zone the test sets becomes the
// system's.
std::string zoned(std::string text)
{
#ifdef Q_OS_WIN
    // The two dates are kWhen in the zones the callers set, CET-1 and UTC0. If the system itself
    // is on UTC, the first pass turns 23:13:20 into 22:13:20 and the second replaces that with
    // itself, so the order does no harm.
    for (const std::string date : {"14/11/2023 23:13:20", "14/11/2023 22:13:20"}) {
        // Just the first occurrence of a date is replaced, which is enough because the account
        // gives it once, in its opening line. A text with no date comes back unchanged.
        if (const auto at = text.find(date); at != std::string::npos)
            text.replace(at, date.size(), salvenda::frontend::backupsummary::dateText(kWhen));
    }
#endif
    // Elsewhere TZ is obeyed, so the text passes through untouched and the comparison also covers
    // the conversion to the test's zone.
    return text;
}

// An entry that got its archive: failure, cancelled and unchanged keep their defaults, and callers
// set what differs afterwards. The size is given with decimals on purpose, since the account cuts
// them off: 2.5 is told as "2 mb", 0.5 as "0 mb" and 1536.9 as "1 gb".
EntryReport packed(int index, const std::string& folder, const std::string& archive, std::uint64_t files, double megas)
{
    EntryReport entry;
    // The index counts from zero, while the messages name the line of the list from one: index 2
    // is told as "la línea 3" and index 7 as "la línea 8".
    entry.index = index;
    entry.folder = folder;
    entry.archive = archive;
    entry.files = files;
    entry.megas = megas;
    return entry;
}

// An entry that got no archive. The texts of some failures need more than the reason, such as
// failurePath, packingCause or plainArchive, and a caller testing those fills them in.
EntryReport failed(int index, const std::string& folder, EntryFailure failure)
{
    EntryReport entry;
    entry.index = index;
    entry.folder = folder;
    entry.failure = failure;
    return entry;
}

// A run of five chosen folders out of six: two packed (one under a name of
// its own), one cancelled, two refused; files with problems, and a folder
// left out on purpose.
RunReport mixedRun()
{
    // The entries carry the positions 0, 1, 2, 4 and 5 of a list of six; position 3 is the folder
    // not chosen. The headline counts the entries and not listSize, hence "2 de 5" in the expected
    // account.
    RunReport run;
    run.listSize = 6;
    run.cancelled = true;
    EntryReport first = packed(0, "/home/ana/Año", "/r/home-ana-Año.zip", 12, 2.5);
    // A changed file is told as "aviso" and counts in "Archivos con avisos". The folder left out
    // on purpose, added next, is told as "nota" and does not count.
    first.issues.push_back({ZipIssueKind::Changed, "/home/ana/Año/notas.txt", {}, ZipIssueCause::Altered});
    first.issues.push_back({ZipIssueKind::LeftOut, "/home/ana/Año/respaldos", {}, ZipIssueCause::LeftOut});
    run.entries.push_back(first);
    // This entry is neither packed nor failed: it adds to the total of five but not to the two
    // packed or the two with errors. With hadPrevious set, its line also says that the earlier
    // archive is kept.
    EntryReport cancelled;
    cancelled.index = 1;
    cancelled.folder = "/datos";
    cancelled.cancelled = true;
    cancelled.hadPrevious = true;
    run.entries.push_back(cancelled);
    // The length of 4 is needed: built from the literal alone, the string would end at the NUL and
    // hold just "/x". The account has to show all of it, as "/x\x00y".
    run.entries.push_back(failed(2, std::string("/x\0y", 4), EntryFailure::NulInEntry));
    run.entries.push_back(failed(4, "", EntryFailure::EmptyEntry));
    // The archive differs from plainArchive because that name belongs to another folder's backup.
    // The account needs all three paths for its warning: the name that was taken, the folder that
    // holds it and the name used instead. That warning is about the archive's name, so it is not
    // counted in "Archivos con avisos".
    EntryReport renamed = packed(5, "/srv/a-b", "/r/srv-a-b-3f2a.zip", 1500, 1536.9);
    renamed.renamed = true;
    renamed.renameReason = RenameReason::OtherFolder;
    renamed.plainArchive = "/r/srv-a-b.zip";
    renamed.otherFolder = "/srv/a/b";
    // This is the second issue that counts, after the changed file, which makes "Archivos con
    // avisos: 2". It carries a system error, so its line ends with the system's words in
    // parentheses.
    renamed.issues.push_back(
        {ZipIssueKind::Unreadable, "/srv/a-b/secreto", SystemError::fromErrno(EACCES), ZipIssueCause::System});
    run.entries.push_back(renamed);
    return run;
}

// A mirror whose copy ran and met no trouble: with nothing else set in the result, the summary
// tells it as "copiada sin errores". The started flag matters, since a mirror without it is told
// as not done because the copy was cancelled before.
MirrorOutcome outcome(const std::string& destination)
{
    MirrorOutcome outcome;
    outcome.destination = destination;
    outcome.started = true;
    return outcome;
}

}  // namespace

// Qt Test runs the private slots as tests, in the order they are declared, and calls a slot's
// `_data` twin first to get its rows. A name must match its twin exactly or the test runs without
// rows. The class has no fields: tests share nothing but the TZ variable, so their results do not
// hang on the order.
class tst_Account : public QObject {
    Q_OBJECT
private slots:
    void dateIsLocalTime_data();
    void dateIsLocalTime();
    void fullText();
    void headline_data();
    void headline();
    void entryFailures_data();
    void entryFailures();
    void backupFolderProblems_data();
    void backupFolderProblems();
    void refusals_data();
    void refusals();
    void copyFailures_data();
    void copyFailures();
    void sizes_data();
    void sizes();
    void durations_data();
    void durations();
    void copySummary_data();
    void copySummary();
    void remoteFaultsAreToldApart_data();
    void remoteFaultsAreToldApart();
    void summaryListsFailures();
    void unattendedRun();
    void windowsNames();
    void namesAreShownEscaped_data();
    void namesAreShownEscaped();
    void writerIssuesInSpanish_data();
    void writerIssuesInSpanish();
    void unattendedNotice_data();
    void unattendedNotice();
    void noticeHeadlines();
};

// The zones are plain offsets with no daylight saving rule, so the rows need no time zone database
// and hold for whatever date is used.
void tst_Account::dateIsLocalTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<std::time_t>("time");
    QTest::addColumn<QString>("text");
    QTest::newRow("UTC") << QByteArray("UTC0") << std::time_t(1700000000) << "14/11/2023 22:13:20";
    QTest::newRow("an hour east: the next day")
        << QByteArray("CET-1") << std::time_t(1700000000) << "14/11/2023 23:13:20";
    // A positive number in TZ lies west of UTC, so three hours are taken off: 22:13:20 becomes
    // 19:13:20.
    QTest::newRow("three hours west") << QByteArray("ART3") << std::time_t(1700000000) << "14/11/2023 19:13:20";
    // Midnight of 1 January 2000 in UTC is 946684800; the 3661 seconds added are one hour, one
    // minute and one second. Day, month, hour, minute and second all have one digit, so a missing
    // zero in any of them would show.
    QTest::newRow("padded fields") << QByteArray("UTC0") << std::time_t(946688461) << "01/01/2000 01:01:01";
}

void tst_Account::dateIsLocalTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(std::time_t, time);
    QFETCH(QString, text);
#ifdef Q_OS_WIN
    // The system's zone, whatever TZ says: the date's layout is what is checked.
    salvenda::platform::CalendarTime local;
    // The expected text is built from the calendar fields that the platform layer gives, in place
    // of the row's own. On this system the test therefore checks order, padding and separators,
    // and not the offset.
    QVERIFY(salvenda::platform::localCalendarTime(time, local));
    text = QString::asprintf("%02d/%02d/%04d %02d:%02d:%02d", local.day, local.month, local.year, local.hour,
                             local.minute, local.second);
#endif
    // The zone has to be in place before dateText() runs, because the conversion reads it at that
    // moment.
    useTimeZone(zone.constData());
    QCOMPARE(QString::fromStdString(summary::dateText(std::chrono::system_clock::from_time_t(time))), text);
}

// Five reports are compared as whole strings, so blank lines, indents and final breaks are pinned
// as well as the words. A change in the wording of an account has to be made here too, in one or
// more of the five.
void tst_Account::fullText()
{
    useTimeZone("CET-1");
    // How the third line comes about: of five entries, positions 0 and 5 are packed, 2 and 4
    // failed, and 1 was cancelled. The run's own cancelled flag adds the last sentence. The blocks
    // below follow the order of the entries, with a blank line before each.
    const std::string expected = "Respaldo del 14/11/2023 23:13:20\n"
                                 "Carpeta de respaldo: /r\n"
                                 "Carpetas empaquetadas: 2 de 5. Con errores: 2. Archivos con avisos: 2. El respaldo "
                                 "se canceló.\n"
                                 "\n"
                                 "BIEN   /home/ana/Año\n"
                                 "       archivo: /r/home-ana-Año.zip (12 archivos, 2 mb)\n"
                                 "       aviso: /home/ana/Año/notas.txt: cambió mientras se leía; se guardó tal como "
                                 "se leyó\n"
                                 "       nota: /home/ana/Año/respaldos: es la carpeta de respaldo o una carpeta "
                                 "espejo; quedó fuera para no empaquetar los respaldos dentro de otro respaldo\n"
                                 "\n"
                                 "CANCELADA   /datos: cancelado; se conserva el archivo anterior\n"
                                 "\n"
                                 "ERROR  /x\\x00y: la línea 3 de salvenda.txt contiene un carácter nulo y no indica "
                                 "ninguna carpeta (¿se guardó la lista con otra codificación?)\n"
                                 "\n"
                                 "ERROR  (entrada vacía): la entrada de la lista está vacía y no indica ninguna "
                                 "carpeta\n"
                                 "\n"
                                 "BIEN   /srv/a-b\n"
                                 "       archivo: /r/srv-a-b-3f2a.zip (1500 archivos, 1 gb)\n"
                                 "       aviso: /r/srv-a-b.zip es el respaldo de otra carpeta (/srv/a/b) y no se "
                                 "reemplaza; esta carpeta se guarda como /r/srv-a-b-3f2a.zip\n"
                                 "       aviso: /srv/a-b/secreto: no se pudo leer; quedó fuera del archivo ("
                                 + systemMessage(EACCES) + ")\n";
    // The backup folder is handed over apart from the report, which does not hold it. The expected
    // text goes through zoned() because its date was written for CET-1.
    QCOMPARE(summary::fullText(mixedRun(), "/r", kWhen), zoned(expected));

    // A backup folder that went away: said once after the headline.
    RunReport lost;
    // Folders not reached have no entry: the headline says "1 de 1", and the three left over
    // appear only in the sentence about the lost folder, taken from notStarted.
    lost.backupFolderLost = true;
    // The error is made with a path, yet the expected text uses systemMessage(), which gives none.
    // The account must show the system's words alone, since the sentence already names the folder.
    lost.backupFolderError = SystemError::fromErrno(ENODEV, "/media/usb");
    lost.notStarted = 3;
    lost.entries.push_back(packed(0, "/a", "/media/usb/a.zip", 1, 0.1));
    QCOMPARE(summary::fullText(lost, "/media/usb", kWhen),
             zoned("Respaldo del 14/11/2023 23:13:20\n"
                   "Carpeta de respaldo: /media/usb\n"
                   "Carpetas empaquetadas: 1 de 1. El respaldo se detuvo: la carpeta de respaldo dejó de estar "
                   "disponible.\n"
                   "El respaldo se detuvo: la carpeta de respaldo \"/media/usb\" ya no es la carpeta que era al "
                   "comenzar ("
                   + systemMessage(ENODEV)
                   + "); ¿se desconectó la unidad o se desmontó la carpeta? No se "
                     "escribió nada más. Carpetas sin respaldar: 3\n"
                     "\n"
                     "BIEN   /a\n"
                     "       archivo: /media/usb/a.zip (1 archivos, 0 mb)\n"));

    // A folder kept unchanged says so on its own line too.
    RunReport kept;
    // A folder kept as it was still counts as packed. The headline adds "(sin cambios: 1)" to the
    // count, and the folder's own line repeats the mark.
    kept.entries.push_back(packed(0, "/a", "/r/a.zip", 4, 0.1));
    kept.entries.back().unchanged = true;
    QCOMPARE(summary::fullText(kept, "/r", kWhen), zoned("Respaldo del 14/11/2023 23:13:20\n"
                                                         "Carpeta de respaldo: /r\n"
                                                         "Carpetas empaquetadas: 1 de 1 (sin cambios: 1).\n"
                                                         "\n"
                                                         "BIEN   /a (sin cambios)\n"
                                                         "       archivo: /r/a.zip (4 archivos, 0 mb)\n"));

    // A backup folder that cannot take archives: the reason as a sentence.
    RunReport refused;
    // With a backup folder problem the counts give way to the reason, followed by the sentence
    // that nothing was packed. The full stop after the reason is added by fullText():
    // backupFolderMessage() returns the same words without it.
    refused.backupFolderProblem = BackupFolderProblem::Missing;
    QCOMPARE(summary::fullText(refused, "/media/usb", kWhen),
             zoned("Respaldo del 14/11/2023 23:13:20\n"
                   "Carpeta de respaldo: /media/usb\n"
                   "No se hizo el respaldo: la carpeta de respaldo \"/media/usb\" no existe.\n"
                   "No se empaquetó ninguna carpeta.\n"));

    // A NUL in the backup folder's text is shown, and what follows it too.
    RunReport nul;
    // The path given below is 19 bytes long: ten of "/media/usb", the NUL and eight of "/../otro".
    // The folder's line must show the part behind the NUL too, or a reader would take the folder
    // for "/media/usb".
    nul.backupFolderProblem = BackupFolderProblem::ControlCharacter;
    QCOMPARE(summary::fullText(nul, std::string("/media/usb\0/../otro", 19), kWhen),
             zoned("Respaldo del 14/11/2023 23:13:20\n"
                   "Carpeta de respaldo: /media/usb\\x00/../otro\n"
                   "No se hizo el respaldo: la carpeta de respaldo de dirrespaldo.txt contiene un carácter de "
                   "control (un carácter nulo o un salto de línea, por ejemplo) y no indica ninguna carpeta "
                   "(¿se guardó el archivo con otra codificación?).\n"
                   "No se empaquetó ninguna carpeta.\n"));
}

// Row values are matched to columns by position and type, so a new column goes last, or else all
// rows must be reordered. A plain literal is accepted for a QString column, because the row's <<
// operator turns it into one.
void tst_Account::headline_data()
{
    QTest::addColumn<int>("packedFolders");
    QTest::addColumn<int>("failedFolders");
    QTest::addColumn<int>("issues");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("lost");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("unchangedFolders");  // of the packed ones, kept as they were
    QTest::newRow("clean") << 3 << 0 << 0 << false << false << "Carpetas empaquetadas: 3 de 3." << 0;
    // Three packed and one failed make the total of 4. The two unchanged folders are part of the
    // three packed ones and add nothing to it.
    QTest::newRow("some unchanged") << 3 << 1 << 0 << false << false
                                    << "Carpetas empaquetadas: 3 de 4 (sin cambios: 2). Con errores: 1." << 2;
    QTest::newRow("nothing chosen") << 0 << 0 << 0 << false << false << "Carpetas empaquetadas: 0 de 0." << 0;
    // The four warnings all sit in one folder: the number told is that of issues, not of folders
    // that have some.
    QTest::newRow("errors and warnings") << 1 << 2 << 4 << false << false
                                         << "Carpetas empaquetadas: 1 de 3. Con errores: 2. Archivos con avisos: 4."
                                         << 0;
    QTest::newRow("cancelled") << 1 << 0 << 0 << true << false
                               << "Carpetas empaquetadas: 1 de 1. El respaldo se canceló." << 0;
    // No folder was packed, and the count and the error are still told before the sentence on the
    // lost folder, which comes last.
    QTest::newRow("folder lost")
        << 0 << 1 << 0 << false << true
        << "Carpetas empaquetadas: 0 de 1. Con errores: 1. El respaldo se detuvo: la carpeta de respaldo dejó de "
           "estar disponible."
        << 0;
}

void tst_Account::headline()
{
    QFETCH(int, packedFolders);
    QFETCH(int, failedFolders);
    QFETCH(int, issues);
    QFETCH(bool, cancelled);
    QFETCH(bool, lost);
    QFETCH(QString, text);
    QFETCH(int, unchangedFolders);
    RunReport run;
    run.cancelled = cancelled;
    run.backupFolderLost = lost;
    // The first unchangedFolders of the packed entries get the mark, so a row must not ask for
    // more of them than it has packed folders, or the count would fall short.
    for (int i = 0; i < packedFolders; ++i) {
        run.entries.push_back(packed(i, "/a", "/r/a.zip", 1, 1));
        run.entries.back().unchanged = i < unchangedFolders;
    }
    for (int i = 0; i < failedFolders; ++i)
        run.entries.push_back(failed(i, "/b", EntryFailure::Listing));
    // The issues all go to the first entry, so a row with issues needs at least one folder:
    // front() on an empty list is undefined. Rows with no folders have zero issues for that
    // reason.
    for (int i = 0; i < issues; ++i)
        run.entries.front().issues.push_back({ZipIssueKind::Vanished, "/a/x", {}, ZipIssueCause::System});
    QCOMPARE(QString::fromStdString(summary::headline(run)), text);
}

// The texts depend on values that entryFailures() sets the same way for all rows: index 7, the
// failure path "/r/C" and the archives "/r/a.zip" and "/r/a-1.zip". Changing one of them there
// means changing the texts here.
void tst_Account::entryFailures_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("hadPrevious");
    QTest::addColumn<QString>("text");
    // The enum travels as an int, which needs no metatype of its own, and is cast back in the
    // test. The text is read as UTF-8 because of its accents.
    const auto row = [](const char* name, EntryFailure failure, bool cancelled, bool hadPrevious, const char* text) {
        QTest::newRow(name) << int(failure) << cancelled << hadPrevious << QString::fromUtf8(text);
    };
    // An entry that neither failed nor was cancelled gives an empty text. The two rows after it
    // show that cancelling is told without any failure set.
    row("packed", EntryFailure::None, false, false, "");
    row("cancelled, nothing earlier", EntryFailure::None, true, false, "cancelado");
    row("cancelled, earlier archive kept", EntryFailure::None, true, true,
        "cancelado; se conserva el archivo anterior");
    row("empty entry", EntryFailure::EmptyEntry, false, false,
        "la entrada de la lista está vacía y no indica ninguna carpeta");
    row("NUL in the entry", EntryFailure::NulInEntry, false, false,
        "la línea 8 de salvenda.txt contiene un carácter nulo y no indica ninguna carpeta (¿se guardó la lista con "
        "otra codificación?)");
#ifdef Q_OS_WIN
    // After C++ escaping, the user reads "C:\" and "\\" here: a full path starts with a drive or
    // with the two backslashes of a network path.
    const char* const fullPathStart = "una unidad, como C:\\, o por \\\\";
#else
    const char* const fullPathStart = "/";
#endif
    // The temporaries made by arg() and toUtf8() live until the end of the whole call, and row()
    // copies the text into a QString before that. Keeping the constData() pointer in a variable
    // first would leave it dangling.
    row("relative entry", EntryFailure::RelativeEntry, false, false,
        QStringLiteral("la línea 8 de salvenda.txt no es una ruta completa (debe empezar por %1); no se respalda "
                       "porque indicaría otra carpeta según desde dónde se inicie el programa")
            .arg(QLatin1String(fullPathStart))
            .toUtf8()
            .constData());
    row("in the backup folder", EntryFailure::InBackupFolder, false, false,
        "es la carpeta de respaldo \"/r/C\" o está dentro de ella; no se respalda, para no empaquetar los respaldos "
        "dentro de otro respaldo");
    row("in a mirror", EntryFailure::InMirror, false, false,
        "es la carpeta espejo \"/r/C\" o está dentro de ella; no se respalda, para no empaquetar los respaldos "
        "dentro de otro respaldo");
    // The listing's reason is passed on as it was received, in whatever language it came; the
    // account adds the Spanish before it.
    row("listing", EntryFailure::Listing, false, false,
        "no se pudo recorrer la carpeta: The specified path was not found");
    row("drive folder", EntryFailure::DriveFolder, false, false,
        "no se pudo crear la subcarpeta \"/r/C\": sin permiso");
    row("name taken", EntryFailure::NameTaken, false, false,
        "no se escribió el archivo: tanto /r/a.zip como /r/a-1.zip contienen respaldos de otras carpetas o archivos "
        "ajenos, y ninguno se reemplaza");
    // The words in parentheses come from packingCause and not from failureReason, which holds "sin
    // permiso" in this row as well. The reason is used by the listing and drive folder rows.
    row("packing, nothing earlier", EntryFailure::Packing, false, false,
        "no se pudo escribir el archivo (\"/r/C\": hay una carpeta con el nombre del archivo)");
    row("packing, earlier archive kept", EntryFailure::Packing, false, true,
        "no se pudo escribir el archivo (\"/r/C\": hay una carpeta con el nombre del archivo); se conserva el "
        "archivo anterior");
    // A previous archive is mentioned at the end of the text, after the reason. The same ending
    // closes the packing row above and the cancelled one.
    row("backup folder lost while packing", EntryFailure::BackupFolderLost, false, true,
        "la carpeta de respaldo \"/r/C\" dejó de ser la misma mientras se empaquetaba (¿se desconectó la unidad?); "
        "no se escribió el archivo; se conserva el archivo anterior");
}

void tst_Account::entryFailures()
{
    QFETCH(int, failure);
    QFETCH(bool, cancelled);
    QFETCH(bool, hadPrevious);
    QFETCH(QString, text);
    // The fields below are filled whatever the failure, so a row also shows that its text leaves
    // out what does not concern it. The empty entry's text, for one, names no path although
    // failurePath is set.
    EntryReport entry = failed(7, "/a", EntryFailure(failure));
    entry.cancelled = cancelled;
    entry.hadPrevious = hadPrevious;
    entry.failurePath = "/r/C";
    entry.failureReason = entry.failure == EntryFailure::Listing ? "The specified path was not found" : "sin permiso";
    entry.packingCause = ZipFailureCause::ArchiveIsFolder;
    entry.plainArchive = "/r/a.zip";
    entry.archive = "/r/a-1.zip";
    // The expected text has no "ERROR" prefix, indent or full stop: those belong to the account's
    // lines and are added by fullText().
    QCOMPARE(QString::fromStdString(summary::failureText(entry)), text);

    // Why an archive took a name of its own, beside it.
    entry.renameReason = RenameReason::NotOurs;
    // The warning about the name depends on renameReason and the two archive names, not on the
    // failure, so it must come out the same in all rows. NotOurs names no other folder, unlike
    // OtherFolder in mixedRun().
    QCOMPARE(summary::renameText(entry),
             std::string("aviso: /r/a.zip no es un respaldo de esta carpeta (lo hizo otro programa o está dañado) y "
                         "no se reemplaza; esta carpeta se guarda como /r/a-1.zip"));
    // With no reason the text is empty, even though archive and plainArchive still differ: the
    // reason decides, not a comparison of the names.
    entry.renameReason = RenameReason::None;
    QCOMPARE(summary::renameText(entry), std::string());
}

void tst_Account::backupFolderProblems_data()
{
    QTest::addColumn<int>("problem");
    QTest::addColumn<int>("error");  // errno; 0: the system said nothing
    QTest::addColumn<std::string>("holder");
    QTest::addColumn<QString>("text");
    // "@" stands for the system's words.
    const auto row = [](const char* name, BackupFolderProblem problem, int error, std::string holder,
                        const char* text) {
        // The system's words vary with language and platform, so they are looked up when the rows
        // are built. Rows with error 0 have no "@" in their text, and the replacement finds
        // nothing to do.
        QTest::newRow(name) << int(problem) << error << holder
                            << QString::fromUtf8(text).replace(u'@', QString::fromStdString(systemMessage(error)));
    };
    row("none", BackupFolderProblem::None, 0, "", "");
    row("not given", BackupFolderProblem::NotGiven, 0, "",
        "No se hizo el respaldo: falta indicar la carpeta donde se va a hacer el respaldo");
    row("control character", BackupFolderProblem::ControlCharacter, 0, "",
        "No se hizo el respaldo: la carpeta de respaldo de dirrespaldo.txt contiene un carácter de control (un "
        "carácter nulo o un salto de línea, por ejemplo) y no indica ninguna carpeta (¿se guardó el archivo con otra "
        "codificación?)");
#ifdef Q_OS_WIN
    row("relative", BackupFolderProblem::Relative, 0, "",
        "No se hizo el respaldo: la carpeta de respaldo \"/media/usb\" no es una ruta completa (debe empezar por "
        "una unidad, como C:\\, o por \\\\); indicaría otra carpeta según desde dónde se inicie el programa");
#else
    row("relative", BackupFolderProblem::Relative, 0, "",
        "No se hizo el respaldo: la carpeta de respaldo \"/media/usb\" no es una ruta completa (debe empezar por /); "
        "indicaría otra carpeta según desde dónde se inicie el programa");
#endif
    // The same problem is listed with and without a system error: the parentheses must vanish
    // together with the words, and not stay behind empty.
    row("missing", BackupFolderProblem::Missing, 0, "",
        "No se hizo el respaldo: la carpeta de respaldo \"/media/usb\" no existe");
    row("missing, with the system's words", BackupFolderProblem::Missing, ENODEV, "",
        "No se hizo el respaldo: la carpeta de respaldo \"/media/usb\" no existe (@)");
    row("not writable", BackupFolderProblem::NotWritable, EROFS, "",
        "No se hizo el respaldo: no se puede escribir en la carpeta de respaldo \"/media/usb\" (@)");
    // A busy folder is no fault of the folder's, so its text does not start with "No se hizo el
    // respaldo". The lock file is named whether or not the holder is known.
    row("busy, holder unknown", BackupFolderProblem::Busy, 0, "",
        "Ya hay un respaldo o una copia en curso (bloqueo /media/usb/.salvenda-bloqueo)");
    row("busy, holder known", BackupFolderProblem::Busy, 0, "proceso 42 de ana en equipo",
        "Ya hay un respaldo o una copia en curso (proceso 42 de ana en equipo; bloqueo /media/usb/.salvenda-bloqueo)");
}

void tst_Account::backupFolderProblems()
{
    QFETCH(int, problem);
    QFETCH(int, error);
    QFETCH(std::string, holder);
    QFETCH(QString, text);
    RunReport run;
    run.backupFolderProblem = BackupFolderProblem(problem);
    // For error 0 the field keeps its default, which stands for no error. Making one from errno 0
    // would not test the case in which the system said nothing.
    if (error != 0)
        run.backupFolderError = SystemError::fromErrno(error, "/media/usb");
    // Holder and lock file are set in all rows, though just the busy ones may show them.
    run.lockHolder = holder;
    run.lockFile = "/media/usb/.salvenda-bloqueo";
    QCOMPARE(QString::fromStdString(summary::backupFolderMessage(run, "/media/usb")), text);
    // A folder that was unusable from the start and one lost half-way are told by separate
    // functions. Without backupFolderLost the second must give nothing, or an account that joins
    // both would tell the problem twice.
    QCOMPARE(summary::lostFolderMessage(run, "/media/usb"), std::string());  // not lost
}

// The mirror's texts put paths between « and », while the backup's use straight quotes. The
// refusal comes without a full stop, because summary() puts it inside a longer sentence and closes
// it there.
void tst_Account::refusals_data()
{
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("text");
    const auto row = [](const char* name, MirrorRefusal refusal, const char* text) {
        QTest::newRow(name) << int(refusal) << QString::fromUtf8(text);
    };
    row("none", MirrorRefusal::None, "");
    // The text follows from the refusal value alone. The path passed here does not contain
    // «ct.exe», and the sentence still says so: the decision was taken before, and this function
    // just words it.
    row("protected source", MirrorRefusal::ProtectedSource,
        "la carpeta de respaldo «/datos/respaldo» contiene «ct.exe» en su nombre y no se copia");
    row("empty source", MirrorRefusal::EmptySource, "no se ha indicado la carpeta de respaldo");
    row("relative source", MirrorRefusal::RelativeSource,
        "la carpeta de respaldo «/datos/respaldo» no es una ruta completa");
    row("source missing", MirrorRefusal::SourceMissing, "la carpeta de respaldo «/datos/respaldo» no existe");
    row("source not a folder", MirrorRefusal::SourceNotFolder,
        "la carpeta de respaldo «/datos/respaldo» no es una carpeta");
    row("bad pattern", MirrorRefusal::BadPattern, "el origen de la copia no es válido");
    row("empty destination", MirrorRefusal::EmptyDestination, "no se ha indicado la carpeta espejo");
    // Texts about the mirror do not name it: the caller's line already starts with the mirror's
    // number and path. The backup folder is named where it helps, as in the row for a mirror
    // inside it.
    row("relative destination", MirrorRefusal::RelativeDestination, "la carpeta espejo no es una ruta completa");
    row("destination is the source", MirrorRefusal::DestinationIsSource,
        "la carpeta espejo es la misma carpeta de respaldo");
    row("destination inside the source", MirrorRefusal::DestinationInsideSource,
        "la carpeta espejo está dentro de la carpeta de respaldo «/datos/respaldo»");
    row("destination not a folder", MirrorRefusal::DestinationNotFolder,
        "la carpeta espejo no es una carpeta sino un archivo");
    row("destination's parent missing", MirrorRefusal::DestinationParentMissing,
        "no existe la carpeta que debe contener la carpeta espejo (¿unidad desconectada?)");
    row("control character in the backup folder", MirrorRefusal::ControlInSource,
        "la carpeta de respaldo de dirrespaldo.txt contiene un carácter de control (un carácter nulo o un salto de "
        "línea, por ejemplo) y no indica ninguna carpeta");
    row("control character in the mirror", MirrorRefusal::ControlInDestination,
        "la carpeta espejo contiene un carácter de control (un carácter nulo o un salto de línea, por ejemplo) y no "
        "indica ninguna carpeta");
    // Unlike the other refusals this one needs data from the result: who holds the run and the
    // lock file, both put in parentheses.
    row("another run", MirrorRefusal::RunInProgress,
        "ya hay un respaldo o una copia en curso (proceso 7; bloqueo /datos/respaldo/.bloqueo)");
}

void tst_Account::refusals()
{
    QFETCH(int, refusal);
    QFETCH(QString, text);
    // The holder and the lock file are filled for all refusals, so the other rows also show that
    // neither slips into their texts.
    MirrorCopyResult result;
    result.refusal = MirrorRefusal(refusal);
    result.runHolder = "proceso 7";
    result.runLockFile = "/datos/respaldo/.bloqueo";
    QCOMPARE(QString::fromStdString(mirror::refusal(result, "/datos/respaldo")), text);
}

void tst_Account::copyFailures_data()
{
    QTest::addColumn<std::string>("path");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("error");
    QTest::addColumn<std::string>("text");
    // The system's part of the message, with its leading space, as it must appear at the end of a
    // text. Rows for which the system's words add nothing leave it out even though they carry an
    // error.
    const std::string denied = " (" + systemMessage(EACCES) + ")";
    const auto row = [](const char* name, std::string path, FailureKind kind, CopyStep step, int error,
                        std::string text) { QTest::newRow(name) << path << int(kind) << int(step) << error << text; };
    // An empty path means the backup folder itself, since paths are relative to it. It is told in
    // words and without quotes, where «» around nothing would puzzle the user.
    row("the backup folder itself", "", FailureKind::ListFolder, CopyStep::None, EACCES,
        "(la carpeta de respaldo): no se pudo leer la carpeta" + denied);
    row("folder not created", "año", FailureKind::CreateFolder, CopyStep::None, EACCES,
        "«año»: no se pudo crear la carpeta en la carpeta espejo" + denied);
    row("no reason given", "año", FailureKind::CreateFolder, CopyStep::None, 0,
        "«año»: no se pudo crear la carpeta en la carpeta espejo");
    row("open", "a.zip", FailureKind::CopyFile, CopyStep::OpenSource, EACCES,
        "«a.zip»: no se pudo abrir el archivo de respaldo" + denied);
    row("create", "a.zip", FailureKind::CopyFile, CopyStep::CreateTemp, EACCES,
        "«a.zip»: no se pudo crear el archivo en la carpeta espejo" + denied);
    row("transfer", "a.zip", FailureKind::CopyFile, CopyStep::Transfer, EACCES,
        "«a.zip»: falló la copia del contenido" + denied);
    row("finish", "a.zip", FailureKind::CopyFile, CopyStep::Finish, EACCES,
        "«a.zip»: no se pudo completar la copia" + denied);
    row("replace", "a.zip", FailureKind::CopyFile, CopyStep::Replace, EACCES,
        "«a.zip»: no se pudo reemplazar el archivo de la carpeta espejo" + denied);
    // A file's failure is worded by the step that failed, as the rows before show. With no step
    // known, the general sentence is used and the system's words are still added.
    row("step unknown", "a.zip", FailureKind::CopyFile, CopyStep::None, EACCES, "«a.zip»: no se pudo copiar" + denied);
    row("link read", "l", FailureKind::CopyLink, CopyStep::ReadLink, EACCES, "«l»: no se pudo leer el enlace" + denied);
    row("link made", "l", FailureKind::CopyLink, CopyStep::CreateLink, EACCES,
        "«l»: no se pudo crear el enlace en la carpeta espejo" + denied);
    // Facts of the trees, where a system code says nothing more.
    row("folder in the way", "a.zip", FailureKind::FolderInTheWay, CopyStep::None, EISDIR,
        "«a.zip»: en la carpeta espejo hay una carpeta con ese nombre");
    row("source in the way", "espejo", FailureKind::SourceInTheWay, CopyStep::None, EINVAL,
        "«espejo»: en la carpeta espejo le corresponde la propia carpeta de respaldo");
    row("unsupported", "tubo", FailureKind::Unsupported, CopyStep::None, EINVAL,
        "«tubo»: no es un archivo, una carpeta ni un enlace");
    // From here on the rows carry no step: the kind of failure alone says what was being done. A
    // leftover is a temporary file that an earlier copy did not finish, told apart from the file
    // it was meant for.
    row("leftover", ".a.zip.partial-x", FailureKind::RemoveLeftover, CopyStep::None, EACCES,
        "«.a.zip.partial-x»: no se pudo borrar el archivo temporal de una copia anterior" + denied);
    row("folder time", "año", FailureKind::FolderTime, CopyStep::None, EACCES,
        "«año»: no se pudo poner la fecha a la carpeta" + denied);
    row("folder sync", "año", FailureKind::SyncFolder, CopyStep::None, EACCES,
        "«año»: no se pudo asegurar la carpeta en el disco" + denied);
    row("version not removed", "versiones/2026-12-01 21.30/C/Users-ana.zip", FailureKind::RemoveVersion, CopyStep::None,
        EACCES,
        "«versiones/2026-12-01 21.30/C/Users-ana.zip»: no se pudo borrar de la carpeta espejo esta versión, "
        "descartada en la carpeta de respaldo"
            + denied);
    row("version folder not removed", "versiones/2026-12-01 21.30", FailureKind::RemoveVersionFolder, CopyStep::None,
        EACCES,
        "«versiones/2026-12-01 21.30»: no se pudo borrar de la carpeta espejo esta carpeta de versiones, que quedó "
        "vacía"
            + denied);
    // Which archive, what the read-back found in it, and that the mirror
    // keeps what it has.
    row("damaged archive", "C/Users-ana.zip", FailureKind::DamagedArchive, CopyStep::None, 0,
        "«C/Users-ana.zip»: el archivo está dañado y no se copió; la carpeta espejo conserva la copia que tuviera "
        "(la entrada \"Users/ana/a.txt\": los datos comprimidos están dañados)");
}

void tst_Account::copyFailures()
{
    QFETCH(std::string, path);
    QFETCH(int, kind);
    QFETCH(int, step);
    QFETCH(int, error);
    QFETCH(std::string, text);
    // A row with error 0 gets an empty SystemError, and its text must then end without
    // parentheses.
    const SystemError told = error != 0 ? SystemError::fromErrno(error, path) : SystemError();
    // The damage is filled just for the kind that reports it. It says which entry of the archive
    // was bad and how, and the text gives both after the statement that the mirror keeps its copy.
    std::optional<ArchiveFault> damage;
    if (FailureKind(kind) == FailureKind::DamagedArchive)
        damage = ArchiveFault {ArchiveFaultKind::Data, HeaderField::None, "Users/ana/a.txt", {}};
    // The initialiser follows the order of the fields: path, kind, step, system error, damage,
    // remote fault and the service's own words. The last two stay empty here;
    // remoteFaultsAreToldApart() fills them.
    QCOMPARE(mirror::failure({path, FailureKind(kind), CopyStep(step), told, damage, {}, {}}), text);
}

void tst_Account::sizes_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    // KB, MB and GB in these texts are powers of 1024. The constants are 64 bits wide so that
    // products such as 12345678 * GiB do not overflow an int.
    constexpr quint64 MiB = quint64(1) << 20;
    constexpr quint64 GiB = quint64(1) << 30;
    QTest::newRow("nothing") << quint64(0) << "0 KB";
    // Kilobytes are rounded up, so a file that has something in it is not shown as 0 KB. Megabytes
    // and gigabytes are rounded to the nearest, with halves going up.
    QTest::newRow("one byte is a whole KB") << quint64(1) << "1 KB";
    // The unit is chosen from the exact byte count. 1048575 bytes are below a megabyte, so they
    // stay in KB, and rounding up gives 1024 and not "1,0 MB".
    QTest::newRow("just below a MB") << MiB - 1 << "1024 KB";
    QTest::newRow("one MB") << MiB << "1,0 MB";
    // One and a quarter is exactly halfway between 1,2 and 1,3 and goes up. One byte less, in the
    // next row, goes down, so the two rows fix the rounding to the byte.
    QTest::newRow("an exact half rounds up") << MiB + MiB / 4 << "1,3 MB";
    QTest::newRow("below the half rounds down") << MiB + MiB / 4 - 1 << "1,2 MB";
    // The value is 1023,999… MB, and rounding carries it through all the digits to 1024,0. The
    // unit does not change to GB afterwards.
    QTest::newRow("rounding carries") << GiB - 1 << "1024,0 MB";
    QTest::newRow("one GB") << GiB << "1,00 GB";
    // An eighth is 0,125, exactly half of a hundredth above 0,12, so it becomes 0,13. Gigabytes
    // have two decimals where megabytes have one.
    QTest::newRow("an exact half of a hundredth rounds up") << GiB + GiB / 8 << "1,13 GB";
    QTest::newRow("four digits, no point") << 1234 * GiB << "1234,00 GB";
    QTest::newRow("five digits, a point") << 12345 * GiB + GiB / 2 << "12.345,50 GB";
    QTest::newRow("six digits") << 123456 * GiB << "123.456,00 GB";
    // Thousands are parted by a point except where a single digit would stand alone in front:
    // 1234567 gives "1234.567" and not "1.234.567". With two leading digits, as in 12345678 below,
    // both points appear.
    QTest::newRow("no point after a lone leading digit") << 1234567 * GiB << "1234.567,00 GB";
    QTest::newRow("eight digits") << 12345678 * GiB << "12.345.678,00 GB";
    // One byte short of 2^64, which is 2^34 GB, or 17179869184. The row guards the rounding
    // against overflow: adding half a hundredth of a GB to the byte count before dividing would
    // wrap round to almost nothing.
    QTest::newRow("largest") << ~quint64(0) << "17.179.869.184,00 GB";
}

void tst_Account::sizes()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(mirror::size(bytes)), text);
}

// Two units are shown at most, and the smaller one has two digits: 200 seconds are 3 minutes and
// 20 seconds, 3900 are "1 h 05 min".
void tst_Account::durations_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << "0 s";
    QTest::newRow("seconds") << qint64(59) << "59 s";
    QTest::newRow("a minute") << qint64(60) << "1 min 00 s";
    QTest::newRow("minutes") << qint64(200) << "3 min 20 s";
    QTest::newRow("just below an hour") << qint64(3599) << "59 min 59 s";
    // From an hour on, the seconds are dropped.
    QTest::newRow("an hour") << qint64(3600) << "1 h 00 min";
    QTest::newRow("hours") << qint64(3900) << "1 h 05 min";
    // Hours go on past 24 with no days. The 59 seconds left over are cut and not rounded,
    // otherwise this would read 101 h 00 min.
    QTest::newRow("a long copy") << qint64(100 * 3600 + 59 * 60 + 59) << "100 h 59 min";
}

void tst_Account::durations()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(mirror::duration(seconds)), text);
}

// The second column is the part of the address that a user can check when a bucket is missing or a
// host unknown: the bucket without the folder, or the server without user, port and folder.
void tst_Account::remoteFaultsAreToldApart_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("named");  // what of the address the mirror's own faults name
    QTest::newRow("s3") << "s3://cubo-fotos/portatil"
                        << "cubo-fotos";
    QTest::newRow("sftp") << "sftp://ana@nas.casa:2222/respaldo"
                          << "nas.casa";
}

// Every fault of a remote mirror has its own line, S3's and SFTP's apart
// where they differ; the summary names the mirror, the bucket or the server
// where the fault is theirs, adds the service's words, and holds nothing
// the copy was not told (no key: the store never hands one on).
void tst_Account::remoteFaultsAreToldApart()
{
    QFETCH(QString, address);
    QFETCH(QString, named);
    const std::string text = address.toStdString();
    // The list is written by hand, so a fault added to the enum has to be added here as well;
    // nothing else in this test would notice that it is left out.
    const std::vector<RemoteFault> faults {
        RemoteFault::BadAddress,    RemoteFault::NoCredentials, RemoteFault::WrongCredentials,
        RemoteFault::MissingBucket, RemoteFault::HostUnknown,   RemoteFault::HostKeyChanged,
        RemoteFault::NoNetwork,     RemoteFault::QuotaFull,     RemoteFault::ClockSkew,
        RemoteFault::Denied,        RemoteFault::NotFound,      RemoteFault::Other,
    };
    std::set<std::string> lines;
    for (const RemoteFault fault : faults)
        lines.insert(mirror::remoteFault(fault, text));
    // A set drops equal strings, so its size matches the list's only if no two faults share a
    // line.
    QCOMPARE(lines.size(), faults.size());
    // The credentials' lines differ between the two kinds of mirror.
    const std::string other = text.rfind("s3", 0) == 0 ? "sftp://u@h/p" : "s3://b/p";
    // An address of the opposite kind is taken from the prefix of the row's own. The same fault
    // must then read differently, because what a user has to correct is not the same for a bucket
    // and for a server.
    QVERIFY(mirror::remoteFault(RemoteFault::NoCredentials, text)
            != mirror::remoteFault(RemoteFault::NoCredentials, other));
    QVERIFY(mirror::remoteFault(RemoteFault::WrongCredentials, text)
            != mirror::remoteFault(RemoteFault::WrongCredentials, other));
    for (const RemoteFault fault : {RemoteFault::MissingBucket, RemoteFault::HostUnknown})
        QVERIFY(mirror::remoteFault(fault, text).find(named.toStdString()) != std::string::npos);

    // A local mirror without trouble stands in front, so the remote one is the second. The checks
    // can then tell whether its own number is used.
    std::vector<MirrorOutcome> outcomes = {outcome("/media/espejo"), outcome(text)};
    outcomes[1].result.remote = true;
    // The empty path stands for the whole listing and not a file. The last two fields are the
    // fault and the service's code, which the account has to pass on as it came.
    outcomes[1].result.failures.push_back(
        {"", FailureKind::ListFolder, {}, {}, {}, RemoteFault::WrongCredentials, "SignatureDoesNotMatch"});
    outcomes[1].result.failures.push_back(
        {"versiones/a.zip", FailureKind::CopyFile, {}, {}, {}, RemoteFault::QuotaFull, "QuotaExceeded"});
    const std::string account = mirror::summary(outcomes, "/respaldo");
    QVERIFY(!mirror::allCopied(outcomes));
    // The index passed to mirrorName() counts from zero, so 1 gives the name of the second mirror,
    // which the summary numbers as "Copia 2".
    QVERIFY(account.find(mirror::mirrorName(1, text)) != std::string::npos);
    QVERIFY(account.find(mirror::remoteFault(RemoteFault::WrongCredentials, text)) != std::string::npos);
    QVERIFY(account.find(mirror::remoteFault(RemoteFault::QuotaFull, text)) != std::string::npos);
    QVERIFY(account.find("SignatureDoesNotMatch") != std::string::npos);
    QVERIFY(account.find("versiones/a.zip") != std::string::npos);

    // An address that cannot be read is refused, and says so.
    MirrorCopyResult bad;
    bad.remote = true;
    bad.refusal = MirrorRefusal::BadRemoteAddress;
    // A refused address needs words of its own: neither what a result without refusal gives nor
    // the bare sentence that the copy was not made.
    QVERIFY(mirror::refusal(bad, "/respaldo") != mirror::refusal(MirrorCopyResult {}, "/respaldo"));
    QVERIFY(mirror::refusal(bad, "/respaldo") != "la copia no se hizo");
}

// The number in the first column picks the case in copySummary() that builds the outcomes, so a
// row and its case must change together. The texts are wrapped in std::string because the column
// has that type and a bare literal would be stored as a QString.
void tst_Account::copySummary_data()
{
    QTest::addColumn<int>("situation");
    QTest::addColumn<std::string>("text");
    QTest::newRow("every mirror copied")
        << 0
        << std::string("Copia terminada sin errores en las 2 carpetas espejo (7 archivos copiados, 5 ya estaban al "
                       "día).");
    QTest::newRow("another run held the backup folder")
        << 1
        << std::string("Ya hay un respaldo o una copia en curso (proceso 7; bloqueo /datos/respaldo/.bloqueo). No se "
                       "copió nada en las carpetas espejo.");
    // The first mirror was refused for its own reason, the second was not begun. Both get a line,
    // since a mirror left out of the summary could be taken for copied. An empty destination is
    // told as "(sin carpeta)".
    QTest::newRow("refused and not started")
        << 2
        << std::string("La copia no se completó.\n"
                       "\n"
                       "Copia 1 (sin carpeta): no se copió: no se ha indicado la carpeta espejo.\n"
                       "\n"
                       "Copia 2 «/mnt/espejo»: no se hizo, la copia se canceló antes.");
    QTest::newRow("cancelled and copied")
        << 3
        << std::string("La copia no se completó.\n"
                       "\n"
                       "Copia 1 «/media/espejo»: cancelada. Cada archivo de la carpeta espejo quedó entero, el "
                       "anterior o el nuevo.\n"
                       "\n"
                       "Copia 2 «/mnt/espejo»: copiada sin errores.");
    // The versions pruned in the backup folder that each mirror dropped.
    QTest::newRow("every mirror copied, versions removed")
        << 4
        << std::string("Copia terminada sin errores en las 2 carpetas espejo (7 archivos copiados, 5 ya estaban al "
                       "día, 3 versiones descartadas borradas).");
    // The versions removed are told beside the failure and the cancel too, because those deletions
    // did take place. One reads "1 versión descartada borrada" and two "2 versiones descartadas
    // borradas".
    QTest::newRow("versions removed, a failure and a cancel")
        << 5
        << std::string("La copia no se completó.\n"
                       "\n"
                       "Copia 1 «/media/espejo»: 1 elementos no se pudieron copiar (1 versión descartada borrada):\n"
                       "    «a.zip»: en la carpeta espejo hay una carpeta con ese nombre\n"
                       "\n"
                       "Copia 2 «/mnt/espejo»: cancelada (2 versiones descartadas borradas). Cada archivo de la "
                       "carpeta espejo quedó entero, el anterior o el nuevo.");
}

void tst_Account::copySummary()
{
    QFETCH(int, situation);
    QFETCH(std::string, text);
    std::vector<MirrorOutcome> outcomes = {outcome("/media/espejo"), outcome("/mnt/espejo")};
    switch (situation) {
    case 0:
    case 4:
        // Links are added to the files and the mirrors are added together: 3 + 1 + 3 gives the 7
        // copied, and 2 + 3 the 5 that were up to date.
        outcomes[0].result.filesCopied = 3;
        outcomes[0].result.linksCopied = 1;
        outcomes[1].result.filesCopied = 3;
        outcomes[0].result.filesUnchanged = 2;
        outcomes[1].result.filesUnchanged = 3;
        // With versions removed, the totals stay as they are and a third number joins them: one
        // from the first mirror and two from the second make 3, although both dropped the same
        // version.
        if (situation == 4) {
            outcomes[0].result.versionsRemoved = {"versiones/2026-12-01 21.30/a.zip"};
            outcomes[1].result.versionsRemoved = {"versiones/2026-12-01 21.30/a.zip", "versiones/b.zip"};
        }
        break;
    case 1:
        // Both mirrors are refused for the same run, and the summary says so once for all of them
        // in place of repeating the line for each mirror.
        for (MirrorOutcome& refused : outcomes) {
            refused.result.refusal = MirrorRefusal::RunInProgress;
            refused.result.runHolder = "proceso 7";
            refused.result.runLockFile = "/datos/respaldo/.bloqueo";
        }
        break;
    case 2:
        outcomes[0].destination.clear();
        outcomes[0].result.refusal = MirrorRefusal::EmptyDestination;
        // The two fields together describe a mirror that the cancel reached before its copy began.
        // With started left true, as in case 3, the text would instead say that it was cancelled
        // while under way.
        outcomes[1].started = false;
        outcomes[1].result.cancelled = true;
        break;
    case 3:
        outcomes[0].result.cancelled = true;
        break;
    case 5:
        outcomes[0].result.failures.push_back({"a.zip", FailureKind::FolderInTheWay, CopyStep::None, {}, {}, {}, {}});
        outcomes[0].result.versionsRemoved = {"versiones/2026-12-01 21.30/a.zip"};
        outcomes[1].result.cancelled = true;
        outcomes[1].result.versionsRemoved = {"versiones/2026-12-01 21.30/a.zip", "versiones/b.zip"};
        break;
    }
    QCOMPARE(mirror::summary(outcomes, "/datos/respaldo"), text);
    // Versions removed do not count against success. A refusal, a failure, a cancel or a mirror
    // not begun does, even when the other mirror was copied in full.
    QCOMPARE(mirror::allCopied(outcomes), situation == 0 || situation == 4);
}

void tst_Account::summaryListsFailures()
{
    std::vector<MirrorOutcome> outcomes = {outcome("/media/usb/espejo"), outcome("/mnt/red/espejo")};
    // Twenty failures, numbered 0 to 19, are enough to tell the full list from the shortened one.
    // The number in the name shows which of them were kept.
    for (int i = 0; i < 20; ++i)
        outcomes[1].result.failures.push_back({"año/archivo" + std::to_string(i) + ".zip",
                                               FailureKind::CopyFile,
                                               CopyStep::CreateTemp,
                                               SystemError::of(SystemError::Condition::AccessDenied),
                                               {},
                                               {},
                                               {}});

    const std::string reason = SystemError::of(SystemError::Condition::AccessDenied).message();
    // Called without a limit, the summary lists all the failures, which the check for number 19
    // confirms at the end of the list.
    const QString full = QString::fromStdString(mirror::summary(outcomes, "/datos/respaldo"));
    QVERIFY2(full.contains("Copia 1 «/media/usb/espejo»: copiada sin errores."), qPrintable(full));
    QVERIFY2(full.contains("Copia 2 «/mnt/red/espejo»: 20 elementos no se pudieron copiar:"), qPrintable(full));
    QVERIFY2(full.contains(QString::fromStdString(
                 "    «año/archivo7.zip»: no se pudo crear el archivo en la carpeta espejo (" + reason + ")\n")),
             qPrintable(full));
    QVERIFY2(full.contains("archivo19.zip"), qPrintable(full));

    // With a limit of 12 the first twelve failures stay, numbers 0 to 11. The closing line counts
    // the rest: 20 - 12 gives "… y 8 más."
    const QString shortened = QString::fromStdString(mirror::summary(outcomes, "/datos/respaldo", 12));
    QVERIFY2(shortened.contains("archivo11.zip") && !shortened.contains("archivo12.zip"), qPrintable(shortened));
    QVERIFY2(shortened.endsWith("\n    … y 8 más."), qPrintable(shortened));
}

// The report file of the backup-copy-power-off sequence and the notice for
// the next start.
void tst_Account::unattendedRun()
{
    // The expected text below says 22:13:20, which is kWhen in UTC. Another test may have left a
    // different zone in place.
    useTimeZone("UTC0");
    RunReport run;
    run.entries.push_back(packed(0, "/a", "/r/a.zip", 2, 0.5));
    std::vector<MirrorOutcome> outcomes = {outcome("/m1"), outcome("/m2")};
    const std::string backup = "Respaldo del 14/11/2023 22:13:20\n"
                               "Carpeta de respaldo: /r\n"
                               "Carpetas empaquetadas: 1 de 1.\n"
                               "\n"
                               "BIEN   /a\n"
                               "       archivo: /r/a.zip (2 archivos, 0 mb)\n";
    // The report file holds the backup's account as it is, then a blank line, a heading and the
    // mirrors' summary with a line break added. The backup folder is passed twice: first for the
    // backup's part and then as the source of the copy.
    QCOMPARE(salvenda::frontend::sequenceAccount(run, "/r", kWhen, outcomes, "/r"),
             zoned(backup)
                 + "\nCopia en las carpetas espejo:\nCopia terminada sin errores en las 2 carpetas espejo (0 archivos "
                   "copiados, 0 ya estaban al día).\n");
    // The notice is the short form. When all the mirrors were copied it does not mention them, and
    // just the backup's headline is left.
    QCOMPARE(salvenda::frontend::sequenceNotice(run, outcomes), std::string("Carpetas empaquetadas: 1 de 1."));

    outcomes[1].result.refusal = MirrorRefusal::SourceMissing;
    QCOMPARE(salvenda::frontend::sequenceAccount(run, "/r", kWhen, outcomes, "/r"),
             zoned(backup)
                 + "\nCopia en las carpetas espejo:\nLa copia no se completó.\n\nCopia 1 «/m1»: copiada sin errores.\n"
                   "\nCopia 2 «/m2»: no se copió: la carpeta de respaldo «/r» no existe.\n");
    // The notice says that the copy fell short but not why. The reason is in the report, as the
    // comparison above shows.
    QCOMPARE(salvenda::frontend::sequenceNotice(run, outcomes),
             std::string("Carpetas empaquetadas: 1 de 1. La copia en las carpetas espejo no se completó."));
}

// The notice an unattended run leaves for the window's next start names the
// run it was and says what went wrong, whatever the kind of run and its end.
void tst_Account::unattendedNotice_data()
{
    // The rows hold whole RunOutcome objects, so runNotice() is tested with the same kind of data
    // that a finished run hands it.
    QTest::addColumn<RunOutcome>("outcome");
    // What the lines after the headline say, in this order.
    QTest::addColumn<std::vector<std::string>>("said");

    const std::string holder = "salvenda-cli respaldar (proceso 42)";
    const std::string lock = "/r/.salvenda-en-curso";
    // The expected pieces are made with the same functions that word them elsewhere. This test is
    // about which pieces a notice holds and in what order; their exact wording is pinned by the
    // other tests.
    const std::string busy = summary::runInProgressMessage(holder, lock);
    RunReport good;
    good.entries.push_back(packed(0, "/a", "/r/a.zip", 2, 0.5));
    RunReport bad = good;
    bad.entries.push_back(failed(1, "/b", EntryFailure::Listing));
    RunReport refused;
    refused.backupFolderProblem = BackupFolderProblem::Busy;
    refused.lockHolder = holder;
    refused.lockFile = lock;
    // The lost run is built on the good one, so it has one packed folder and three not reached.
    // Its headline and its sentence on the lost folder are both expected in the notice.
    RunReport lost = good;
    lost.backupFolderLost = true;
    lost.notStarted = 3;
    std::vector<MirrorOutcome> copied = {outcome("/m1"), outcome("/m2")};
    std::vector<MirrorOutcome> short1 = copied;
    short1[1].result.refusal = MirrorRefusal::DestinationUnusable;
    std::vector<MirrorOutcome> inUse = copied;
    for (MirrorOutcome& mirror : inUse) {
        mirror.result.refusal = MirrorRefusal::RunInProgress;
        mirror.result.runHolder = holder;
        mirror.result.runLockFile = lock;
    }

    // A run without a backup or without a copy passes an empty optional, which is not the same as
    // a report with no entries. All the rows have problems set.
    const auto run = [](RunKind kind, RunEnd end, std::optional<RunReport> backup,
                        std::optional<std::vector<MirrorOutcome>> mirrors) {
        RunOutcome o;
        o.kind = kind;
        o.end = end;
        o.backup = std::move(backup);
        o.mirrors = std::move(mirrors);
        o.problems = true;
        return o;
    };
    QTest::newRow("copy refused: another run")
        << run(RunKind::Copy, RunEnd::CopyRefusedBusy, {}, inUse) << std::vector<std::string> {busy};
    // Nothing is listed as said, so this row checks just that the notice opens with the headline
    // of a copy and goes on after it.
    QTest::newRow("copy short of a mirror")
        << run(RunKind::Copy, RunEnd::Finished, {}, short1) << std::vector<std::string> {};
    QTest::newRow("backup with a failed folder")
        << run(RunKind::Backup, RunEnd::Finished, bad, {}) << std::vector<std::string> {summary::headline(bad)};
    QTest::newRow("backup refused: another run") << run(RunKind::Backup, RunEnd::BackupFolderUnusable, refused, {})
                                                 << std::vector<std::string> {summary::headline(refused), busy};
    // The refusal is expected with the name of the run that holds the folder, not just as a copy
    // that fell short. The backup was made, and its headline comes first.
    QTest::newRow("backup and copy: copy refused") << run(RunKind::BackupCopy, RunEnd::CopyRefusedBusy, good, inUse)
                                                   << std::vector<std::string> {summary::headline(good), busy};
    QTest::newRow("backup and copy: copy short")
        << run(RunKind::BackupCopy, RunEnd::Finished, good, short1)
        << std::vector<std::string> {salvenda::frontend::sequenceNotice(good, short1)};
    QTest::newRow("sequence: backup folder lost")
        << run(RunKind::BackupCopyPowerOff, RunEnd::BackupFolderUnusable, lost, {})
        << std::vector<std::string> {summary::headline(lost), summary::lostFolderMessage(lost, "/r")};
    QTest::newRow("sequence: copy refused") << run(RunKind::BackupCopyPowerOff, RunEnd::CopyRefusedBusy, good, inUse)
                                            << std::vector<std::string> {summary::headline(good), busy};
    // The detail is the system's own message and must be passed on as it came, after what the
    // notice says of backup and copy. The row is built in two steps because the lambda has no
    // parameter for it.
    RunOutcome refusedPowerOff = run(RunKind::BackupCopyPowerOff, RunEnd::PowerOffRefused, bad, copied);
    refusedPowerOff.powerOffDetail = "Interactive authentication required.";
    QTest::newRow("sequence: power-off refused")
        << refusedPowerOff
        << std::vector<std::string> {salvenda::frontend::sequenceNotice(bad, copied), refusedPowerOff.powerOffDetail};
}

void tst_Account::unattendedNotice()
{
    QFETCH(RunOutcome, outcome);
    QFETCH(std::vector<std::string>, said);
    RunSettings settings;
    settings.kind = outcome.kind;
    settings.backupFolder = "/r";
    settings.unattended = true;
    // The kind is given both in the settings and in the outcome, and the two agree. The headline
    // is then expected to follow that kind.
    const std::string notice = salvenda::frontend::runNotice(settings, outcome);

    const std::size_t firstBreak = notice.find('\n');
    QVERIFY2(firstBreak != std::string::npos, notice.c_str());
    QCOMPARE(notice.substr(0, firstBreak), salvenda::frontend::noticeHeadline(outcome.kind));
    // The search for a piece starts where the one before was found, and the first starts at the
    // break. A piece that stands earlier in the notice is therefore reported as lacking, which is
    // how the order is checked.
    std::size_t from = firstBreak;
    for (const std::string& words : said) {
        from = notice.find(words, from);
        QVERIFY2(from != std::string::npos, (notice + "\n-- lacks --\n" + words).c_str());
    }

    // The window reads it back as the file keeps it, with CR LF breaks.
    std::string kept;
    for (char c : notice)
        kept += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The headline must come back without the CR that stands before the first LF, while the text
    // keeps its own CR LF breaks. The last check takes the text from right after that first LF.
    const auto parts = salvenda::frontend::splitNotice(kept);
    QCOMPARE(parts.headline, salvenda::frontend::noticeHeadline(outcome.kind));
    QCOMPARE(parts.text, kept.substr(kept.find('\n') + 1));
}

// Each kind of run has a headline of its own; a notice of one line, as older
// versions wrote, is told whole under a headline that names no run.
void tst_Account::noticeHeadlines()
{
    std::set<std::string> headlines;
    for (RunKind kind : {RunKind::Backup, RunKind::Copy, RunKind::BackupCopy, RunKind::BackupCopyPowerOff})
        headlines.insert(salvenda::frontend::noticeHeadline(kind));
    // Equal headlines would merge in the set, so four means that a user can tell from the headline
    // which of the four kinds of run it was.
    QCOMPARE(headlines.size(), std::size_t(4));
    const std::string old = "Carpetas empaquetadas: 1 de 2. Con errores: 1.";
    const auto parts = salvenda::frontend::splitNotice(old);
    QCOMPARE(parts.text, old);
    QVERIFY(!parts.headline.empty());
    // A one-line notice gives no hint of its run, so the headline put over it must not be one of
    // the four: it would claim something that nobody knows.
    QVERIFY(!headlines.count(parts.headline));
}

// The guiless variant creates a QCoreApplication, so the tests run without a display. The
// definitions after it belong to the same class, and the moc output is included at the very end
// because a class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_Account)
void tst_Account::windowsNames()
{
    EntryReport entry = packed(0, "/home/ana/datos", "/r/home-ana-datos.zip", 9, 0.1);
    QCOMPARE(summary::windowsNamesText(entry), std::string());
    // The count is the total, while `first` holds just a sample of the names. The text takes its
    // number from the count, which is why both have to be set.
    entry.windowsNames.count = 1;
    entry.windowsNames.first = {{"datos/a:b", WindowsNameFault::ReservedCharacter}};
    QCOMPARE(summary::windowsNamesText(entry),
             std::string("1 nombre que Windows no puede abrir: \"datos/a:b\" (lleva un carácter que Windows no "
                         "admite)"));
    // Seven names are counted and five are listed after the lines below. The difference is what
    // makes the text end in "…". The last of the five also shows that a control character within a
    // name is escaped.
    entry.windowsNames.count = 7;
    entry.windowsNames.first.push_back({"datos/CON", WindowsNameFault::DeviceName});
    entry.windowsNames.first.push_back({"datos/x.", WindowsNameFault::TrailingDotOrSpace});
    entry.windowsNames.first.push_back({"datos/Carta", WindowsNameFault::CaseTwin});
    entry.windowsNames.first.push_back({"datos/\x1b", WindowsNameFault::ControlCharacter});
    const std::string text = summary::windowsNamesText(entry);
    QVERIFY2(text.starts_with("7 nombres que Windows no puede abrir: \"datos/a:b\" ("), text.c_str());
    QVERIFY2(text.ends_with("\"datos/\\x1b\" (lleva un carácter de control), …"), text.c_str());

    // On its own line below the folder's, while the folder has an archive.
    RunReport run;
    run.entries.push_back(entry);
    QVERIFY(summary::fullText(run, "/r", kWhen).find("\n       nota: " + text + "\n") != std::string::npos);
    // Once packing has failed there is no archive that Windows could have trouble with, so the
    // note must disappear although the names are still in the entry.
    run.entries[0].failure = EntryFailure::Packing;
    QVERIFY(summary::fullText(run, "/r", kWhen).find("Windows") == std::string::npos);
}

void tst_Account::namesAreShownEscaped_data()
{
    // The columns are QByteArray because the names hold NULs and bytes that are not UTF-8. A
    // QString would replace the latter, and the test would no longer see them.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("plain") << QByteArray("/home/ana/notas.txt") << QByteArray("/home/ana/notas.txt");
    QTest::newRow("other scripts as they are")
        << QByteArray("/home/ana/Año/日本語/😀.txt") << QByteArray("/home/ana/Año/日本語/😀.txt");
    // A backslash is not doubled, so Windows paths stay readable. A name that really holds the
    // characters "\x1b" is therefore shown just like one with an escape byte.
    QTest::newRow("backslashes as they are") << QByteArray("C:\\datos\\x1b") << QByteArray("C:\\datos\\x1b");
    // An escape sequence printed as it is could rename or clear the reader's terminal. The ESC
    // bytes appear as \x1b and the bell that ends the title as \x07; the harmless characters
    // between them stay.
    QTest::newRow("a terminal's title and clearing")
        << QByteArray("/d/x\x1b]0;TITLE\a\x1b[2J") << QByteArray("/d/x\\x1b]0;TITLE\\x07\\x1b[2J");
    QTest::newRow("line breaks and tabs") << QByteArray("/d/a\nb\rc\td") << QByteArray("/d/a\\nb\\rc\\td");
    // Five bytes: "/", "x", the NUL, "y" and DEL. Without the length the name would end at the
    // NUL.
    QTest::newRow("NUL and DEL") << QByteArray("/x\0y\x7f", 5) << QByteArray("/x\\x00y\\x7f");
    // The literal is split because a hex escape takes all the hex digits that follow, and the "b"
    // would be read as part of it. The two bytes are valid UTF-8 for U+009B, so the character is
    // shown by its code point and not byte by byte.
    QTest::newRow("C1 control character") << QByteArray("/d/a\xc2\x9b"
                                                        "b")
                                          << QByteArray("/d/a\\u009bb");
    // Three kinds of bad UTF-8: bytes that cannot start a character, an overlong form of NUL, and
    // a three-byte character cut after two. All these bytes are shown one by one, and the hyphens
    // between them must survive.
    QTest::newRow("bytes that are not UTF-8")
        << QByteArray("/d/\x9b\xff-\xc0\x80-\xe2\x82") << QByteArray("/d/\\x9b\\xff-\\xc0\\x80-\\xe2\\x82");
    QTest::newRow("a surrogate's bytes") << QByteArray("/d/\xed\xa0\x80") << QByteArray("/d/\\xed\\xa0\\x80");
}

void tst_Account::namesAreShownEscaped()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    const std::string path = name.toStdString();
    QCOMPARE(QByteArray::fromStdString(salvenda::frontend::shownName(path)), shown);
    // needsEscaping() has to agree with shownName(): true exactly when the shown text differs from
    // the name.
    QCOMPARE(salvenda::frontend::needsEscaping(path), name != shown);

    // In the account, wherever a name is shown; the lines stay whole.
    RunReport run;
    run.entries.push_back(packed(0, path, path + ".zip", 1, 0.1));
    run.entries.back().issues.push_back({ZipIssueKind::SpecialFile, path, {}, ZipIssueCause::NotRegular});
    EntryReport failedEntry = failed(1, path, EntryFailure::Packing);
    failedEntry.failurePath = path;
    failedEntry.failureError = SystemError::fromErrno(EACCES, path);
    run.entries.push_back(failedEntry);
    const QByteArray account = QByteArray::fromStdString(summary::fullText(run, path, kWhen));
    // The six places are the backup folder's line, the packed folder, its archive, its issue, the
    // failed folder and the path in its failure. Fewer would mean that one of them shows the raw
    // name.
    QCOMPARE(account.count(shown), qsizetype(6));
    // Decoding replaces bytes that are not UTF-8, so the text equals itself after the round trip
    // only if it was valid throughout.
    QVERIFY2(QString::fromUtf8(account).toUtf8() == account, account.constData());
    // The cast is needed because char may be signed: the bytes of accented letters would be
    // negative and fail the comparison. Line breaks are the one control character allowed, since
    // the account itself uses them between lines.
    for (const char c : account)
        QVERIFY2(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f), account.constData());

    // And in the mirror copy's.
    MirrorOutcome copy = outcome(path);
    copy.result.failures.push_back(
        {path, FailureKind::CopyFile, CopyStep::Transfer, SystemError::fromErrno(EIO), {}, {}, {}});
    const QByteArray copyText = QByteArray::fromStdString(mirror::summary({copy}, path));
    // The name appears as the mirror's destination and as the path that failed. The backup folder
    // has the same name but is not mentioned here, so it adds nothing.
    QCOMPARE(copyText.count(shown), qsizetype(2));
    for (const char c : copyText)
        QVERIFY2(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f), copyText.constData());
}

namespace {

// What the account tells of a writer run's only issue, in a form that can
// come back from a child process: the issues' number, the issue's kind and
// path, the system's words (empty when it said nothing) and the account.
[[maybe_unused]] std::string toldOf(const ZipResult& result, const std::string& source, const std::string& archive,
                                    const std::string& backup)
{
    RunReport run;
    run.listSize = 1;
    run.entries.push_back(packed(0, source, archive, result.filesPacked, 0.1));
    run.entries.back().issues = result.issues;
    // Fields end in a NUL, which neither a path nor a message contains, so the text can be cut
    // apart again without escaping. Adding the character to a std::string keeps it, where a
    // literal would lose it.
    std::string told = std::to_string(result.issues.size()) + '\0';
    if (!result.issues.empty()) {
        const ZipIssue& issue = result.issues.front();
        told += std::to_string(int(issue.kind)) + '\0' + issue.path + '\0'
                + (issue.error ? issue.error.message() : std::string()) + '\0';
    } else {
        // With no issue three empty fields are written, so the reader finds four fields in any
        // case and fails on the number of issues, with the account at hand, and not on the format.
        told += std::string(3, '\0');
    }
    // The account goes last and needs no end mark: it is all that follows the fourth NUL.
    return told + summary::fullText(run, backup, kWhen);
}

}  // namespace

// The issues of a real writer run, as the account words them: none may
// carry the writer's own words in English, only the Spanish of what became of
// the file and, in parentheses, what the system said.
enum class IssueFixture { SpecialFile, NoLongerRegular, EndedEarly, Unreadable };
// This has to follow the enum and come before the first addColumn() that uses it, so it cannot
// stand with the others at the top.
Q_DECLARE_METATYPE(IssueFixture)

void tst_Account::writerIssuesInSpanish_data()
{
    QTest::addColumn<IssueFixture>("fixture");
    QTest::addColumn<int>("kind");  // ZipIssueKind of the one issue the run reports
    QTest::addColumn<QString>("outcome");  // what became of the file, in the account's words
    QTest::newRow("a pipe in the folder")
        << IssueFixture::SpecialFile << int(ZipIssueKind::SpecialFile) << "quedó fuera";
    // The listing still says that this is a regular file. The writer has to find out by itself
    // when it comes to read it, and report it like a pipe met in the folder.
    QTest::newRow("a file that became a pipe before it was read")
        << IssueFixture::NoLongerRegular << int(ZipIssueKind::SpecialFile) << "quedó fuera";
    // What was read is kept in the archive, so the issue is a changed file and not one left out.
    QTest::newRow("a file that ended before its size")
        << IssueFixture::EndedEarly << int(ZipIssueKind::Changed) << "se guardó tal como se leyó";
    QTest::newRow("a file that cannot be read")
        << IssueFixture::Unreadable << int(ZipIssueKind::Unreadable) << "quedó fuera";
}

void tst_Account::writerIssuesInSpanish()
{
#ifndef Q_OS_UNIX
    QSKIP("named pipes, /sys and file modes are Linux's");
#else
    QFETCH(IssueFixture, fixture);
    QFETCH(int, kind);
    QFETCH(QString, outcome);
    // Somewhere the unprivileged user of the unreadable file's run can work.
    const std::string base = testsupport::worldTempDir("salvenda-avisos");
    // QVERIFY, QCOMPARE and QSKIP leave the function with a return when they stop a test. The
    // guard removes the folder on those paths as well.
    auto removeBase = qScopeGuard([&] { QDir(QString::fromStdString(base)).removeRecursively(); });
    const std::string source = base + "/Carpeta";
    const std::string archive = base + "/Carpeta.zip";
    QVERIFY(QDir().mkpath(QString::fromStdString(source)));
    const auto write = [](const std::string& path) {
        QFile file(QString::fromStdString(path));
        // The write counts as done only if all nine bytes of "contenido" were taken; a short file
        // would change what the writer meets.
        return file.open(QIODevice::WriteOnly) && file.write("contenido") == 9;
    };
    // One ordinary file goes into all the fixtures, so the archive has something to hold and the
    // problem file is the single cause of an issue.
    QVERIFY(write(source + "/común.txt"));
    const std::atomic<bool> cancel {false};
    ZipResult result;
    std::string told;
    switch (fixture) {
    case IssueFixture::SpecialFile:
        // Opening a pipe to read normally waits until somebody writes to it, and nobody does here.
        // A writer that opened it that way would hang the test and not fail it.
        QCOMPARE(::mkfifo((source + "/tubería").c_str(), 0644), 0);
        result = packFolder(source, archive, {}, {}, cancel);
        break;
    case IssueFixture::NoLongerRegular: {
        QVERIFY(write(source + "/tubería"));
        TreeListing listing;
        // The order makes the case: the tree is listed while the name is a regular file, then the
        // pipe takes its place, and the packing works from the old listing. packFolder() does both
        // steps in one call and leaves no room for the swap.
        listArchiveTree(source, {}, nullptr, listing);
        QCOMPARE(::unlink((source + "/tubería").c_str()), 0);
        QCOMPARE(::mkfifo((source + "/tubería").c_str(), 0644), 0);
        result = packListing(std::move(listing), archive, {}, {}, cancel);
        break;
    }
    case IssueFixture::EndedEarly: {
        // A kernel's file says it holds a page and gives a few bytes.
        std::string shortFile;
        for (const char* candidate : {"/sys/kernel/uevent_seqnum", "/sys/kernel/profiling", "/sys/power/state"}) {
            SystemError error;
            const auto info = salvenda::platform::examineNode(candidate, error);
            QFile file(QString::fromLatin1(candidate));
            // A candidate serves if it can be read, claims a size above zero and gives fewer bytes
            // than that. Which ones exist depends on the kernel, so they are tried in turn, and
            // the fixture is skipped if none fits.
            if (!error && info.size > 0 && file.open(QIODevice::ReadOnly)
                && file.readAll().size() < static_cast<qsizetype>(info.size)) {
                shortFile = candidate;
                break;
            }
        }
        if (shortFile.empty())
            QSKIP("no file of /sys here ends before its size");
        TreeListing listing;
        listArchiveTree(source, {}, nullptr, listing);
        SystemError error;
        const auto info = salvenda::platform::examineNode(shortFile, error);
        QVERIFY(!error);
        // The file is added to the listing by hand under a name inside the folder, since /sys is
        // no place to pack from. Its info carries the claimed size, which the reading will then
        // fall short of.
        listing.items.push_back({shortFile, "Carpeta/del núcleo", info});
        // The total has to grow with the item, so that the listing stays consistent with what it
        // holds.
        listing.fileBytes += info.size;
        result = packListing(std::move(listing), archive, {}, {}, cancel);
        break;
    }
    case IssueFixture::Unreadable: {
        QVERIFY(write(source + "/secreto.txt"));
        QCOMPARE(::chmod((source + "/secreto.txt").c_str(), 0), 0);
        // An ordinary user is stopped by mode 0, so the writer can run right here. Root is not,
        // and would report no issue at all.
        if (::geteuid() != 0) {
            result = packFolder(source, archive, {}, {}, cancel);
            break;
        }
        // Root reads every file: the run is made by nobody, who may write
        // the archive beside the folder.
        if (!testsupport::canDropPrivileges())
            QSKIP("root cannot give up its rights here");
        // The unprivileged user has to create the archive in this folder, which belongs to root.
        QCOMPARE(::chmod(base.c_str(), 0777), 0);
        // The child is a process of its own and can hand back just a string, so the result is
        // turned into one with toldOf() before it ends. If the packing fails it returns "failed",
        // which holds no NUL and stops the test where the fields are read.
        const auto child = testsupport::runAsNobody([&] {
            const ZipResult asNobody = packFolder(source, archive, {}, {}, cancel);
            return asNobody.ok() ? toldOf(asNobody, source, archive, base) : std::string("failed");
        });
        QVERIFY2(child.ran, child.failure.c_str());
        told = child.report;
        break;
    }
    }
    // Filled by the child, the text is taken as it is, since `result` was not touched in this
    // process. In the other cases it is made here from the result, after checking that the run
    // succeeded.
    if (told.empty()) {
        QVERIFY2(result.ok(), result.failure ? failureCauseName(result.failure->cause) : "cancelled");
        told = toldOf(result, source, archive, base);
    }
    QStringList fields;
    // The loop takes the four fields that toldOf() wrote: number, kind, path and system's words.
    // After the last one the header is erased, so `told` is left with the account alone.
    for (std::size_t at = 0, i = 0; i < 4; ++i) {
        const std::size_t end = told.find('\0', at);
        QVERIFY2(end != std::string::npos, told.c_str());
        fields << QString::fromStdString(told.substr(at, end - at));
        at = end + 1;
        if (i == 3)
            told.erase(0, at);
    }
    const std::string account = told;
    QCOMPARE(fields[0], QStringLiteral("1"));
    QCOMPARE(fields[1].toInt(), kind);
    const std::string path = fields[2].toStdString();
    const std::string systemWords = fields[3].toStdString();
    // The path in the line is the one reported by the writer, so the search also shows that the
    // account names the file as the issue does. The words checked below are what follows it up to
    // the end of that line.
    const std::string head = "       aviso: " + path + ": ";
    const std::size_t at = account.find(head);
    QVERIFY2(at != std::string::npos, account.c_str());
    std::string words = account.substr(at + head.size());
    words = words.substr(0, words.find('\n'));
    QVERIFY2(QString::fromStdString(words).contains(outcome), words.c_str());
    // Just the unreadable file comes from a failed system call. For the other three the system
    // said nothing, and the account must not add words for it.
    QCOMPARE(!systemWords.empty(), fixture == IssueFixture::Unreadable);
    if (!systemWords.empty()) {
        const std::string system = " (" + systemWords + ")";
        // The system's words must close the line, in parentheses. They are cut off before the next
        // check because they may well be English, depending on the user's language, and they are
        // not the writer's.
        QVERIFY2(words.ends_with(system), words.c_str());
        words.resize(words.size() - system.size());
    }
    // The writer's words, whatever its English said.
    static const std::regex english(
        R"(\b(the|not|no longer|while|being|was|packed|read|regular|file|folder|link|changed|ended|asked|left)\b)",
        std::regex::icase);
    // The pattern matches whole words, so Spanish ones that merely contain an English one pass:
    // "notas" does not count as "not". A word that is spelt the same in both languages would need
    // care before it joins the list.
    QVERIFY2(!std::regex_search(words, english), words.c_str());
#endif
}

#include "tst_account.moc"
