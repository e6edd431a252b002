// Archive names derived from folder paths, and the drive subfolder.

#include "backup/archivename.h"
#include "backup/patherror.h"
#include "platform/fileaccess.h"
#include "support/asuser.h"
#include "support/conditions.h"
#include "support/nodes.h"

#include <QtTest>

#include <cstring>
#include <filesystem>

using namespace salvenda::backup;
using salvenda::platform::conditionName;
using salvenda::platform::SystemError;
using Condition = SystemError::Condition;
namespace fs = std::filesystem;

namespace {

const char* const kNoLinks =
    "this system makes no symbolic links here (Wine makes none; Windows only in developer mode)";

}  // namespace

class tst_ArchiveName : public QObject {
    Q_OBJECT
private slots:
    void derive_data();
    void derive();
    void collisions();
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

    const ArchiveName name = deriveArchiveName(entry.toStdString(), backup.toStdString());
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
