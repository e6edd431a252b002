// Archive names derived from folder paths, and the drive subfolder.

#include "backup/archivename.h"
#include "backup/patherror.h"
#include "backup/utf8.h"
#include "platform/fileaccess.h"
#include "platform/pathrules.h"
#include "platform/replacefile.h"
#include "support/asuser.h"
#include "support/conditions.h"
#include "support/nodes.h"
#ifdef _WIN32
#include "support/hostprograms.h"
#endif

#include <QtTest>

#include <cstring>
#include <filesystem>

using namespace salvenda::backup;
using salvenda::platform::conditionName;
using salvenda::platform::PathRules;
using salvenda::platform::ReplaceFile;
using salvenda::platform::SystemError;
using Condition = SystemError::Condition;
namespace fs = std::filesystem;

namespace {

const char* const kNoLinks =
    "this system makes no symbolic links here (Wine makes none; Windows only in developer mode)";

PathRules rulesNamed(const QString& system)
{
    return system == QLatin1String("windows") ? salvenda::platform::kWindowsPathRules
                                              : salvenda::platform::kPosixPathRules;
}

// A name's length as the file system of `rules` counts it.
qsizetype measured(const std::string& name, const PathRules& rules)
{
    return rules.nameInUtf16 ? QString::fromStdString(name).size() : qsizetype(name.size());
}

std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

}  // namespace

class tst_ArchiveName : public QObject {
    Q_OBJECT
private slots:
    void derive_data();
    void derive();
    void collisions();
    void spellingsOfOneFolder_data();
    void spellingsOfOneFolder();
    void longNamesFitTheFileSystem_data();
    void longNamesFitTheFileSystem();
    void driveFolderCreated();
    void driveFolderRefused_data();
    void driveFolderRefused();
    void driveFolderAccessDenied();
};

void tst_ArchiveName::derive_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("backup");
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("driveFolder");  // empty: none

    const QString e = QStringLiteral("E:\\copias");
    QTest::newRow("documents") << "C:\\Users\\ana\\Documentos" << e << "Users-ana-Documentos"
                               << "E:\\copias\\C\\Users-ana-Documentos.zip"
                               << "E:\\copias\\C";
    QTest::newRow("other drive") << "D:\\Fotos" << e << "Fotos"
                                 << "E:\\copias\\D\\Fotos.zip"
                                 << "E:\\copias\\D";
    QTest::newRow("drive root") << "D:\\" << e << ""
                                << "E:\\copias\\D\\.zip"
                                << "E:\\copias\\D";
    QTest::newRow("hyphen") << "C:\\a-b" << e << "a-b"
                            << "E:\\copias\\C\\a-b.zip"
                            << "E:\\copias\\C";
    QTest::newRow("backslash") << "C:\\a\\b" << e << "a-b"
                               << "E:\\copias\\C\\a-b.zip"
                               << "E:\\copias\\C";
    QTest::newRow("network path") << "\\\\srv\\datos\\obra" << e << "rv-datos-obra"
                                  << "E:\\copias\\\\\\rv-datos-obra.zip"
                                  << "E:\\copias\\\\";
    QTest::newRow("extended-length form") << "\\\\?\\C:\\datos" << e << "-C--datos"
                                          << "E:\\copias\\\\\\-C--datos.zip"
                                          << "E:\\copias\\\\";
    QTest::newRow("backup folder a root") << "C:\\Users\\ana\\Documentos"
                                          << "E:\\"
                                          << "Users-ana-Documentos"
                                          << "E:\\\\C\\Users-ana-Documentos.zip"
                                          << "E:\\\\C";
    QTest::newRow("backup folder empty") << "C:\\Users\\ana\\Documentos"
                                         << ""
                                         << "Users-ana-Documentos"
                                         << "\\C\\Users-ana-Documentos.zip"
                                         << "\\C";
    QTest::newRow("only the first colon") << "C:\\a:b:c" << e << "a-b:c"
                                          << "E:\\copias\\C\\a-b:c.zip"
                                          << "E:\\copias\\C";
    QTest::newRow("forward slashes stay") << "C:\\a/b\\c" << e << "a/b-c"
                                          << "E:\\copias\\C\\a/b-c.zip"
                                          << "E:\\copias\\C";

    const QString a50(50, QLatin1Char('A'));
    const QString b60(60, QLatin1Char('B'));
    const QString cut = a50 + QLatin1Char('-') + QString(49, QLatin1Char('B'));
    QTest::newRow("114 characters") << "C:\\" + a50 + "\\" + b60 << e << cut << "E:\\copias\\C\\" + cut + ".zip"
                                    << "E:\\copias\\C";

    // POSIX paths: one root, so the archive lies in the backup folder itself.
    const QString c = QStringLiteral("/srv/copias");
    QTest::newRow("posix folder") << "/home/ana/Documentos" << c << "home-ana-Documentos"
                                  << "/srv/copias/home-ana-Documentos.zip"
                                  << "";
    QTest::newRow("posix root") << "/" << c << ""
                                << "/srv/copias/.zip"
                                << "";
    QTest::newRow("accents and spaces") << "/home/ana/Mis Documentos/Canción del año" << c
                                        << "home-ana-Mis Documentos-Canción del año"
                                        << "/srv/copias/home-ana-Mis Documentos-Canción del año.zip"
                                        << "";
    QTest::newRow("backslash and colon stay in posix names") << "/datos/a\\b:c" << c << "datos-a\\b:c"
                                                             << "/srv/copias/datos-a\\b:c.zip"
                                                             << "";
    // 150 characters, most of them two bytes in UTF-8: the cut counts
    // characters (UTF-16 units), not bytes.
    const QString long150 = "/datos/" + QString(143, QChar(0x00F1));
    QCOMPARE(long150.size(), 150);
    const QString stem150 = "datos-" + QString(94, QChar(0x00F1));
    QTest::newRow("posix 150 characters") << long150 << c << stem150 << c + "/" + stem150 + ".zip"
                                          << "";
    // A character of two UTF-16 units at the cut is left out whole.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString a99(99, QLatin1Char('a'));
    QTest::newRow("no half character at the cut") << "/" + a99 + emoji + "b" << c << a99 << c + "/" + a99 + ".zip"
                                                  << "";
    QTest::newRow("two-unit character inside") << "/" + emoji + "x" << c << emoji + "x" << c + "/" + emoji + "x.zip"
                                               << "";
}

void tst_ArchiveName::derive()
{
    QFETCH(QString, entry);
    QFETCH(QString, backup);
    QFETCH(QString, stem);
    QFETCH(QString, archive);
    QFETCH(QString, driveFolder);

    // The text rule alone, the same on every system (spellingsOfOneFolder
    // has Windows' separators).
    const ArchiveName name =
        deriveArchiveName(entry.toStdString(), backup.toStdString(), salvenda::platform::kPosixPathRules);
    QCOMPARE(QString::fromStdString(name.stem), stem);
    QCOMPARE(QString::fromStdString(name.archive), archive);
    QCOMPARE(name.driveFolder.has_value(), !driveFolder.isEmpty());
    if (name.driveFolder)
        QCOMPARE(QString::fromStdString(*name.driveFolder), driveFolder);
    QVERIFY(QString::fromStdString(name.stem).size() <= 100);
}

void tst_ArchiveName::collisions()
{
    // Different folders, one archive: the run has to tell them apart.
    QCOMPARE(deriveArchiveName("C:\\a-b", "E:\\copias").archive, deriveArchiveName("C:\\a\\b", "E:\\copias").archive);
    const std::string common = "C:\\" + std::string(100, 'x');
    QCOMPARE(deriveArchiveName(common + "1", "E:\\c").archive, deriveArchiveName(common + "2", "E:\\c").archive);
    QCOMPARE(deriveArchiveName("/a-b", "/c").archive, deriveArchiveName("/a/b", "/c").archive);
}

void tst_ArchiveName::spellingsOfOneFolder_data()
{
    QTest::addColumn<QString>("system");  // whose rules: "posix" or "windows"
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("oneFolder");
    const auto row = [](const char* name, const char* system, const char* first, const char* second, bool one) {
        QTest::newRow(name) << system << QString::fromUtf8(first) << QString::fromUtf8(second) << one;
    };
    row("double separator", "posix", "/datos//sub", "/datos/sub", true);
    row("dot folder", "posix", "/datos/./sub", "/datos/sub", true);
    row("separator at the end", "posix", "/datos/sub/", "/datos/sub", true);
    row("all of them", "posix", "//datos/.//sub/./", "/datos/sub", true);
    row("dot dot is not resolved", "posix", "/datos/x/../sub", "/datos/sub", false);
    row("capitals differ here", "posix", "/Datos/sub", "/datos/sub", false);
    row("a backslash is a character here", "posix", "/datos\\sub", "/datos/sub", false);
    row("forward slashes", "windows", "C:/datos/sub", "C:\\datos\\sub", true);
    row("mixed separators", "windows", "C:\\datos/sub/", "C:\\datos\\sub", true);
    row("double separator and dot", "windows", "C:\\datos\\\\.\\sub", "C:\\datos\\sub", true);
    row("other capitals", "windows", "c:\\Datos\\SUB", "C:\\datos\\sub", true);
    row("capitals beyond ASCII", "windows", "C:\\Año\\Ωμέγα\\Дом", "C:\\AÑO\\ΩΜΈΓΑ\\ДОМ", true);
    row("share with forward slashes", "windows", "//srv/datos/obra", "\\\\srv\\datos\\obra", true);
    row("other folder", "windows", "C:\\datos\\sub", "C:\\datos\\sub2", false);
}

void tst_ArchiveName::spellingsOfOneFolder()
{
    QFETCH(QString, system);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, oneFolder);
    const PathRules rules = rulesNamed(system);
    const std::string backup = rules.bothSeparators ? "E:\\copias" : "/srv/copias";
    QCOMPARE(folderKey(first.toStdString(), rules) == folderKey(second.toStdString(), rules), oneFolder);
    const QString firstArchive = QString::fromStdString(deriveArchiveName(first.toStdString(), backup, rules).archive);
    const QString secondArchive =
        QString::fromStdString(deriveArchiveName(second.toStdString(), backup, rules).archive);
    // One file where the system ignores capitals.
    const Qt::CaseSensitivity sensitivity = rules.ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    QCOMPARE(firstArchive.compare(secondArchive, sensitivity) == 0, oneFolder);
    QCOMPARE(QString::fromStdString(normalFolder(second.toStdString(), rules)), second);
}

void tst_ArchiveName::longNamesFitTheFileSystem_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("cut");  // cut below 100 units and tagged
    const QString chinese(QChar(0x6587));  // three bytes in UTF-8
    const QString cyrillic(QChar(0x0436));  // two bytes
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // four bytes, two units
    QTest::newRow("chinese, 150 characters") << "posix"
                                             << "/datos/" + chinese.repeated(150) << true;
    QTest::newRow("chinese after an ASCII folder")
        << "posix"
        << "/" + QString(10, QLatin1Char('a')) + "/" + chinese.repeated(150) << true;
    // "/" and 31 letters and 68 characters of three bytes: 235 bytes, whose
    // temporary form is 255 bytes: kept as it is. One character more is cut.
    QTest::newRow("235 bytes, just fits") << "posix"
                                          << "/" + QString(31, QLatin1Char('a')) + chinese.repeated(68) << false;
    QTest::newRow("238 bytes, cut") << "posix"
                                    << "/" + QString(31, QLatin1Char('a')) + chinese.repeated(69) << true;
    QTest::newRow("cyrillic, 200 bytes") << "posix"
                                         << "/" + cyrillic.repeated(150) << false;
    QTest::newRow("emoji, 200 bytes") << "posix"
                                      << "/" + emoji.repeated(80) << false;
    QTest::newRow("chinese on Windows: 100 units fit") << "windows"
                                                       << "C:\\" + chinese.repeated(150) << false;
    QTest::newRow("emoji on Windows") << "windows"
                                      << "C:\\x" + emoji.repeated(80) << false;
}

void tst_ArchiveName::longNamesFitTheFileSystem()
{
    QFETCH(QString, system);
    QFETCH(QString, entry);
    QFETCH(bool, cut);
    const PathRules rules = rulesNamed(system);
    QTemporaryDir dir;
    const std::string backup = dir.path().toStdString();
    const std::string folder = entry.toStdString();
    const ArchiveName name = deriveArchiveName(folder, backup, rules);
    QVERIFY(isValidUtf8(name.stem));  // cut between characters
    QCOMPARE(QRegularExpression(QStringLiteral("~[0-9a-f]{8}$")).match(QString::fromStdString(name.stem)).hasMatch(),
             cut);
    if (!cut) {
        // The name every earlier version gave: the first 100 units.
        const QString plain = QString::fromStdString(folder).mid(rules.bothSeparators ? 3 : 1, 100);
        const QString stem = QString::fromStdString(name.stem);
        QVERIFY(plain.startsWith(stem) && stem.size() >= plain.size() - 1);
    }
    // The archive, its own name beside another folder's, and their
    // temporary forms all fit.
    const std::string distinct = distinctArchivePath(name.archive, folder, rules);
    QVERIFY(distinct != name.archive);
    QVERIFY(isValidUtf8(distinct));
    for (const std::string& archive : {name.archive, distinct}) {
        const std::string temporary = fileNameOf(ReplaceFile::temporaryPathFor(archive));
        QVERIFY2(measured(temporary, rules) <= qsizetype(rules.nameLimit), temporary.c_str());
    }
    // Stable, and apart from a folder whose path agrees with it up to the cut.
    QCOMPARE(deriveArchiveName(folder, backup, rules).archive, name.archive);
    if (cut)
        QVERIFY(deriveArchiveName(folder + "x", backup, rules).archive != name.archive);

    // This system's file system takes them.
    if (rules.nameInUtf16 != salvenda::platform::pathRules().nameInUtf16)
        return;
#ifdef _WIN32
    // Wine keeps Windows names on a Linux file system: 255 bytes a name.
    if (testsupport::underWine())
        return;
#endif
    const std::string archive = name.archive;
    for (const std::string& each : {archive, distinct}) {
        ReplaceFile file;
        const SystemError error = file.create(each);
        QVERIFY2(!error, (fileNameOf(each) + ": " + error.message()).c_str());
        QVERIFY(!file.write(reinterpret_cast<const std::byte*>("x"), 1));
        QVERIFY(!file.commit());
        QVERIFY(QFileInfo::exists(QString::fromStdString(each)));
    }
}

void tst_ArchiveName::driveFolderCreated()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const std::string backup = dir.path().toStdString();

    ArchiveName name;
    name.driveFolder = backup + "/C";
    ensureDriveFolder(name);
    QVERIFY(QFileInfo(dir.filePath("C")).isDir());
    QVERIFY(QDir(dir.path()).mkdir("C/old"));
    ensureDriveFolder(name);  // already there: left alone
    QVERIFY(QFileInfo(dir.filePath("C/old")).isDir());

    // A POSIX entry has no drive subfolder: nothing is made.
    const ArchiveName posix = deriveArchiveName("/home/ana", backup);
    ensureDriveFolder(posix);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList {"C"});

    // A link to a folder counts as the folder, and stays a link.
    QTemporaryDir target;
    if (!testsupport::makeLink(target.path().toStdString(), backup + "/D", true))
        QSKIP(kNoLinks);
    name.driveFolder = backup + "/D";
    ensureDriveFolder(name);
    SystemError error;
    QCOMPARE(int(salvenda::platform::examineNode(backup + "/D", error).type), int(salvenda::platform::NodeType::Link));
}

void tst_ArchiveName::driveFolderRefused_data()
{
    QTest::addColumn<QString>("driveFolder");  // under the test folder
    QTest::addColumn<Condition>("condition");
    QTest::newRow("backup folder missing") << "no-existe/C" << Condition::NotFound;
    QTest::newRow("a file in the way") << "archivo" << Condition::AlreadyExists;
    QTest::newRow("dangling link in the way") << "roto" << Condition::AlreadyExists;
}

void tst_ArchiveName::driveFolderRefused()
{
    QFETCH(QString, driveFolder);
    QFETCH(Condition, condition);
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    QFile file(dir.path() + "/archivo");
    QVERIFY(file.open(QIODevice::WriteOnly));
    if (!testsupport::makeLink("no-existe", base + "/roto") && driveFolder == "roto")
        QSKIP(kNoLinks);

    ArchiveName name;
    name.driveFolder = base + "/" + driveFolder.toStdString();
    try {
        ensureDriveFolder(name);
        QFAIL("no error");
    } catch (const PathError& error) {
        QCOMPARE(error.error().condition(), condition);
        QCOMPARE(error.path(), *name.driveFolder);
        QCOMPARE(error.error().path(), *name.driveFolder);
        // The message carries the system's code and its own words for it.
        const QString message = QString::fromUtf8(error.what());
        QVERIFY2(message.startsWith(QStringLiteral("I/O error %1 ").arg(error.error().code())), qPrintable(message));
        QVERIFY2(message.endsWith(QString::fromStdString(": " + error.error().message())), qPrintable(message));
    }
    QVERIFY(!fs::exists(base + "/no-existe"));  // the backup folder is never made
}

void tst_ArchiveName::driveFolderAccessDenied()
{
#ifdef _WIN32
    QSKIP("nothing refuses a new folder here on Windows: a folder's attributes do not, a folder held without sharing "
          "does not, and Wine enforces no access lists");
#endif
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run as an unprivileged user");
    const std::string backup = testsupport::worldTempDir("salvenda-name");  // 0755, owned by root
    const testsupport::ChildResult child = testsupport::runAsNobody([&backup]() -> std::string {
        try {
            ArchiveName name;
            name.driveFolder = backup + "/C";
            ensureDriveFolder(name);
            return "created";
        } catch (const PathError& error) {
            return std::string(conditionName(error.error().condition()));
        }
    });
    const bool made = fs::exists(backup + "/C");
    fs::remove_all(backup);
    QVERIFY2(child.ran, child.failure.c_str());
    QCOMPARE(child.report, std::string(conditionName(Condition::AccessDenied)));
    QVERIFY(!made);
}

QTEST_GUILESS_MAIN(tst_ArchiveName)
#include "tst_archivename.moc"
