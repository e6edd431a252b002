// The settings files in their folder: their names, what loading gives, what
// saving writes and when, the report and the notice of a run; and where they
// live: the program folder, or the user's folder that still reads the
// program folder's files.

#include "frontend/settingsfiles.h"
#include "platform/linebreak.h"

#include "support/asuser.h"
#include "support/environment.h"
#include "support/files.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace salvenda::frontend;

Q_DECLARE_METATYPE(TextEncoding)

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QStringList namesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

}  // namespace

class tst_SettingsFiles : public QObject {
    Q_OBJECT
private slots:
    void init();
    void names_data();
    void names();
    void missingFilesGiveNothing();
    void folderListKeepsItsEncoding_data();
    void folderListKeepsItsEncoding();
    void onePathWrittenOnlyWhenChanged_data();
    void onePathWrittenOnlyWhenChanged();
    void reportAndNotice();
    void programFolderRule_data();
    void programFolderRule();
    void olderFolderIsReadFileByFile();
    void noticeThatStaysIsTold();

private:
    QString file(const QString& name) const { return m_dir->filePath(name); }
    SettingsFiles settings() const { return SettingsFiles(m_dir->path().toStdString()); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_SettingsFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
}

void tst_SettingsFiles::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder list") << QString::fromUtf8(SettingsFiles::kFolderList) << "salvenda.txt";
    QTest::newRow("backup folder") << QString::fromUtf8(SettingsFiles::kBackupFolder) << "dirrespaldo.txt";
    QTest::newRow("first mirror") << QString::fromUtf8(SettingsFiles::kMirror1) << "dircopia1.txt";
    QTest::newRow("second mirror") << QString::fromUtf8(SettingsFiles::kMirror2) << "dircopia2.txt";
    QTest::newRow("options") << QString::fromUtf8(SettingsFiles::kOptions) << "opciones.txt";
    QTest::newRow("report") << QString::fromUtf8(SettingsFiles::kReport) << "informe-respaldo.txt";
    QTest::newRow("notice") << QString::fromUtf8(SettingsFiles::kNotice) << "aviso-respaldo.txt";
}

void tst_SettingsFiles::names()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(name, expected);
    // Joined with the system's own separator.
    QCOMPARE(QString::fromStdString(SettingsFiles("/opt/salvenda").path(name.toStdString())),
             QStringLiteral("/opt/salvenda") + QDir::separator() + expected);
    // A program in the root folder has "" as its folder.
    QCOMPARE(QString::fromStdString(SettingsFiles("").path(name.toStdString())), QDir::separator() + expected);
}

void tst_SettingsFiles::missingFilesGiveNothing()
{
    QVERIFY(QDir().mkpath(file(QStringLiteral("dirrespaldo.txt"))));  // a folder is no settings file
    TextBuffer buffer;
    buffer.setText("algo");
    QVERIFY(!settings().loadFolderList());
    QVERIFY(!settings().loadPath(SettingsFiles::kBackupFolder, buffer));
    QVERIFY(!settings().loadPath(SettingsFiles::kMirror1, buffer));
    QVERIFY(!settings().takeNotice());
    QCOMPARE(buffer.text(), std::string("algo"));
    QCOMPARE(buffer.encoding(), TextEncoding::Unset);
    QCOMPARE(namesIn(m_dir->path()), QStringList {"dirrespaldo.txt"});

#ifdef Q_OS_WIN
    // A file that Windows hides (hidden or system) counts as absent.
    const std::wstring list = file(QStringLiteral("salvenda.txt")).toStdWString();
    for (const DWORD mark : {DWORD(FILE_ATTRIBUTE_HIDDEN), DWORD(FILE_ATTRIBUTE_SYSTEM)}) {
        testsupport::writeFile(file(QStringLiteral("salvenda.txt")), "C:\\datos\r\n");
        QVERIFY(::SetFileAttributesW(list.c_str(), mark));
        QVERIFY(!settings().loadFolderList());
        QVERIFY(::SetFileAttributesW(list.c_str(), FILE_ATTRIBUTE_NORMAL));
        QVERIFY(settings().loadFolderList());
    }
#endif
}

void tst_SettingsFiles::folderListKeepsItsEncoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<QByteArray>("saved");  // after a third entry is added

    QStringEncoder le(QStringConverter::Utf16LE);
    const QString lines = QStringLiteral("/año\r\n/b\r\n");
    const QString more = lines + QStringLiteral("/c\r\n");
    QTest::newRow("UTF-8 without mark") << QByteArray("/a\xC3\xB1o\n/b") << TextEncoding::Utf8NoMark << more.toUtf8();
    QTest::newRow("UTF-8 with mark") << "\xEF\xBB\xBF" + lines.toUtf8() << TextEncoding::Utf8
                                     << "\xEF\xBB\xBF" + more.toUtf8();
    QTest::newRow("UTF-16 LE without mark")
        << QByteArray(le.encode(lines)) << TextEncoding::Utf16LE << "\xFF\xFE" + QByteArray(le.encode(more));
    QTest::newRow("Windows-1252") << QByteArray("/a\xF1o\r\n/b\r\n") << TextEncoding::Unset
                                  << "\xEF\xBB\xBF" + more.toUtf8();
}

void tst_SettingsFiles::folderListKeepsItsEncoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(TextEncoding, encoding);
    QFETCH(QByteArray, saved);
    testsupport::writeFile(file(QStringLiteral("salvenda.txt")), bytes);

    auto list = settings().loadFolderList();
    QVERIFY(list);
    QCOMPARE(list->entries, (std::vector<std::string> {"/año", "/b"}));
    QCOMPARE(list->encoding, encoding);
    list->entries.push_back("/c");
    settings().saveFolderList(list->entries, list->encoding);
    QCOMPARE(testsupport::readFile(file(QStringLiteral("salvenda.txt"))), saved);
}

void tst_SettingsFiles::onePathWrittenOnlyWhenChanged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("changed");  // the file once "/otro/Ñ" is saved

    QTest::newRow("no break, no mark") << QByteArray("/srv/espejo") << "/srv/espejo" << QByteArray("/otro/\xC3\x91");
    QTest::newRow("LF at the end") << QByteArray("/srv/espejo\n") << "/srv/espejo" << QByteArray("/otro/\xC3\x91");
    QTest::newRow("a break inside stays, as CR LF")
        << QByteArray("/srv/a\nb\n") << "/srv/a\r\nb" << QByteArray("/otro/\xC3\x91");
    QTest::newRow("only breaks") << QByteArray("\r\n\n") << "" << QByteArray("/otro/\xC3\x91");
    QTest::newRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF/media/Copia \xC3\x91\r\n") << "/media/Copia Ñ"
                                     << QByteArray("\xEF\xBB\xBF/otro/\xC3\x91");
    QTest::newRow("UTF-16 BE with mark") << QByteArray("\xFE\xFF\0/\0x\0\r\0\n", 10) << "/x"
                                         << QByteArray("\xFE\xFF\0/\0o\0t\0r\0o\0/\0\xD1", 16);
    QTest::newRow("Windows-1252") << QByteArray("/srv/Caf\xE9\n") << "/srv/Café"
                                  << QByteArray("\xEF\xBB\xBF/otro/\xC3\x91");
}

void tst_SettingsFiles::onePathWrittenOnlyWhenChanged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QByteArray, changed);
    const QString path = file(QStringLiteral("dircopia2.txt"));
    testsupport::writeFile(path, bytes);
    const ino_t before = inodeOf(path);

    TextBuffer buffer;
    const auto loaded = settings().loadPath(SettingsFiles::kMirror2, buffer);
    QVERIFY(loaded);
    QCOMPARE(QString::fromStdString(*loaded), text);
    // Saving what it says already leaves the file alone.
    QVERIFY(!settings().savePath(SettingsFiles::kMirror2, *loaded, buffer));
    QCOMPARE(inodeOf(path), before);
    QCOMPARE(testsupport::readFile(path), bytes);

    QVERIFY(settings().savePath(SettingsFiles::kMirror2, "/otro/Ñ", buffer));
    QCOMPARE(testsupport::readFile(path), changed);
    // The same buffer writes the other files in that encoding too.
    QVERIFY(settings().savePath(SettingsFiles::kBackupFolder, "/otro/Ñ", buffer));
    QCOMPARE(testsupport::readFile(file(QStringLiteral("dirrespaldo.txt"))), changed);
    QCOMPARE(namesIn(m_dir->path()), (QStringList {"dircopia2.txt", "dirrespaldo.txt"}));
}

void tst_SettingsFiles::reportAndNotice()
{
    // Their lines end as the system's text files end them, the last one too.
    const QByteArray br = QByteArray::fromStdString(std::string(salvenda::platform::kLineBreak));
    settings().writeReport("Respaldo del 01/02/2024\nBIEN   /año\n");
    QCOMPARE(testsupport::readFile(file(QStringLiteral("informe-respaldo.txt"))),
             "\xEF\xBB\xBFRespaldo del 01/02/2024" + br + "BIEN   /a\xC3\xB1o" + br);
    settings().writeNotice("Carpetas empaquetadas: 1 de 2.\nCon errores: 1.");
    QCOMPARE(testsupport::readFile(file(QStringLiteral("aviso-respaldo.txt"))), "\xEF\xBB\xBF"
                                                                                "Carpetas empaquetadas: 1 de 2."
                                                                                    + br + "Con errores: 1." + br);

    // Told once: taken, the notice is gone; its breaks come as CR LF.
    const auto notice = settings().takeNotice();
    QVERIFY(notice);
    QCOMPARE(notice->text, std::string("Carpetas empaquetadas: 1 de 2.\r\nCon errores: 1."));
    QVERIFY(!notice->notRemoved);
    QVERIFY(!settings().takeNotice());
    QCOMPARE(namesIn(m_dir->path()), QStringList {"informe-respaldo.txt"});
}

// Where the settings of a program live. Its folder belongs to root: the rows
// run by root write there, the rows run by nobody may not, and find the
// user's folder by XDG_CONFIG_HOME and HOME. "@" is the fixture's folder; a
// folder first marked "!" cannot be made.
void tst_SettingsFiles::programFolderRule_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<bool>("installed");  // the installer's mark beside the program
    QTest::addColumn<QString>("configHome");  // XDG_CONFIG_HOME; "-": not set
    QTest::addColumn<QString>("expected");  // the folder written

    QTest::newRow("program folder that may be written") << false << false << "@/usuario/config"
                                                        << "@/programa";
    QTest::newRow("installed, program folder that may be written") << false << true << "@/usuario/config"
                                                                   << "@/usuario/config/salvenda";
    QTest::newRow("installed, program folder that may not be written") << true << true << "@/usuario/config"
                                                                       << "@/usuario/config/salvenda";
    QTest::newRow("XDG_CONFIG_HOME, made with its parents") << true << false << "@/usuario/a/b"
                                                            << "@/usuario/a/b/salvenda";
    QTest::newRow("XDG_CONFIG_HOME relative: HOME") << true << false << "config"
                                                    << "@/usuario/.config/salvenda";
    QTest::newRow("XDG_CONFIG_HOME not set: HOME") << true << false << "-"
                                                   << "@/usuario/.config/salvenda";
    QTest::newRow("user folder that cannot be made") << true << false << "@/cerrada/config"
                                                     << "!@/cerrada/config/salvenda";
}

void tst_SettingsFiles::programFolderRule()
{
    QFETCH(bool, asNobody);
    QFETCH(bool, installed);
    QFETCH(QString, configHome);
    QFETCH(QString, expected);
    if (asNobody && !testsupport::canDropPrivileges())
        QSKIP("needs root to run a part of the test as another user");
    const QString base = QString::fromStdString(testsupport::worldTempDir("salvenda-ajustes"));
    auto cleanup = qScopeGuard([&] { QDir(base).removeRecursively(); });
    const QString program = base + QStringLiteral("/programa");
    testsupport::writeFile(program + QStringLiteral("/dirrespaldo.txt"), "/viejo");
    const QString mark = QString::fromUtf8(SettingsFiles::kInstalledMark);
    if (installed)
        testsupport::writeFile(program + u'/' + mark, "instalado\r\n");
    QVERIFY(QDir().mkpath(base + QStringLiteral("/cerrada")));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/usuario")));
    QVERIFY(QFile::setPermissions(base + QStringLiteral("/usuario"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
    configHome.replace(u'@', base);
    expected.replace(u'@', base);
    const bool refused = expected.startsWith(u'!');
    const QString folder = expected.mid(refused ? 1 : 0);
#ifdef Q_OS_WIN
    if (folder != program)
        QSKIP("here the user's folder is the system's %APPDATA%: tests/windows/msi-test.sh sees an installed copy use "
              "it");
#endif

    // What the program folder's settings file says, after the change of
    // another file, from where the rule puts the files.
    const auto body = [&]() -> std::string {
        const testsupport::EnvironmentValue config("XDG_CONFIG_HOME", configHome);
        const testsupport::EnvironmentValue home("HOME", base + QStringLiteral("/usuario"));
        const SettingsFiles files = SettingsFiles::ofProgram(program.toStdString());
        try {
            files.makeFolder();
            TextBuffer buffer;
            const std::string old = files.loadPath(SettingsFiles::kBackupFolder, buffer).value_or("(nada)");
            files.savePath(SettingsFiles::kBackupFolder, "/nuevo", buffer);
            TextBuffer again;
            return files.folder() + '|' + old + '|'
                   + files.loadPath(SettingsFiles::kBackupFolder, again).value_or("(nada)");
        } catch (const FileError& error) {
            const std::string words =
                "No se pudo crear la carpeta de ajustes \"" + files.folder() + "\". " + error.error().message();
            return '!' + files.folder() + '|' + salvenda::platform::conditionName(error.error().condition()) + '|'
                   + (error.what() == words ? "as worded" : error.what());
        }
    };
    std::string report;
    if (asNobody) {
        const auto result = testsupport::runAsNobody(body);
        QVERIFY2(result.ran, result.failure.c_str());
        report = result.report;
    } else {
        report = body();
    }

    const QString programFile = program + QStringLiteral("/dirrespaldo.txt");
    if (refused) {
        QCOMPARE(QString::fromStdString(report),
                 expected + u'|'
                     + salvenda::platform::conditionName(salvenda::platform::SystemError::Condition::AccessDenied)
                     + QStringLiteral("|as worded"));
        QVERIFY(!QFileInfo::exists(QFileInfo(folder).path()));
    } else if (folder == program) {
        QCOMPARE(QString::fromStdString(report), folder + QStringLiteral("|/viejo|/nuevo"));
        QCOMPARE(testsupport::readFile(programFile), QByteArray("/nuevo"));
        QVERIFY(!QFileInfo::exists(configHome));
    } else {
        // Read from the program folder until it is written, in the user's.
        QCOMPARE(QString::fromStdString(report), folder + QStringLiteral("|/viejo|/nuevo"));
        QCOMPARE(testsupport::readFile(programFile), QByteArray("/viejo"));
        QCOMPARE(testsupport::readFile(folder + QStringLiteral("/dirrespaldo.txt")), QByteArray("/nuevo"));
    }
    QStringList programNames {"dirrespaldo.txt"};
    if (installed)
        programNames.prepend(mark);
    programNames.sort();
    QCOMPARE(namesIn(program), programNames);
}

// The user's folder takes each file the first time it is written; until
// then the program folder's is read, and one that says the same is not
// copied over.
void tst_SettingsFiles::olderFolderIsReadFileByFile()
{
    const QString user = file(QStringLiteral("config/salvenda"));
    const QString older = file(QStringLiteral("programa"));
    testsupport::writeFile(older + QStringLiteral("/salvenda.txt"), "/a\r\n");
    testsupport::writeFile(older + QStringLiteral("/dirrespaldo.txt"), "/respaldos");
    testsupport::writeFile(older + QStringLiteral("/dircopia1.txt"), "/uno");
    testsupport::writeFile(older + QStringLiteral("/aviso-respaldo.txt"), "aviso viejo");
    const SettingsFiles files(user.toStdString(), older.toStdString());

    TextBuffer buffer;
    QCOMPARE(files.loadFolderList()->entries, std::vector<std::string> {"/a"});
    QCOMPARE(files.loadPath(SettingsFiles::kBackupFolder, buffer).value_or("(nada)"), std::string("/respaldos"));
    QVERIFY(!files.savePath(SettingsFiles::kBackupFolder, "/respaldos", buffer));
    QVERIFY(!QFileInfo::exists(user));

    QVERIFY(files.savePath(SettingsFiles::kMirror1, "/otro", buffer));
    files.saveFolderList({"/a", "/b"}, TextEncoding::Unset);
    QCOMPARE(namesIn(user), (QStringList {"dircopia1.txt", "salvenda.txt"}));
    QCOMPARE(files.loadPath(SettingsFiles::kMirror1, buffer).value_or("(nada)"), std::string("/otro"));
    QCOMPARE(files.loadFolderList()->entries, (std::vector<std::string> {"/a", "/b"}));
    QCOMPARE(QDir::fromNativeSeparators(QString::fromStdString(files.readPath(SettingsFiles::kBackupFolder))),
             older + QStringLiteral("/dirrespaldo.txt"));

    // The notice is taken from where it was read; a run's go to the user's.
    QCOMPARE(files.takeNotice()->text, std::string("aviso viejo"));
    QVERIFY(!files.takeNotice());
    files.writeNotice("aviso nuevo");
    files.writeReport("informe");
    QCOMPARE(namesIn(user),
             (QStringList {"aviso-respaldo.txt", "dircopia1.txt", "informe-respaldo.txt", "salvenda.txt"}));
    QCOMPARE(files.takeNotice()->text, std::string("aviso nuevo"));
    QCOMPARE(namesIn(older), (QStringList {"dircopia1.txt", "dirrespaldo.txt", "salvenda.txt"}));
    QCOMPARE(testsupport::readFile(older + QStringLiteral("/dircopia1.txt")), QByteArray("/uno"));
}

// A notice in a program folder that may not be changed is told, and so is
// why it stays.
void tst_SettingsFiles::noticeThatStaysIsTold()
{
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part of the test as another user");
    const QString base = QString::fromStdString(testsupport::worldTempDir("salvenda-aviso"));
    auto cleanup = qScopeGuard([&] { QDir(base).removeRecursively(); });
    const QString notice = base + QStringLiteral("/programa/aviso-respaldo.txt");
    testsupport::writeFile(notice, "aviso");

    const auto result = testsupport::runAsNobody([&]() -> std::string {
        const SettingsFiles files("/nonexistent/salvenda", (base + QStringLiteral("/programa")).toStdString());
        const auto taken = files.takeNotice();
        if (!taken || !taken->notRemoved)
            return "removed";
        const FileError& error = *taken->notRemoved;
        const std::string words = "No se pudo borrar el archivo \"" + error.path() + "\". " + error.error().message();
        return taken->text + '|' + error.path() + '|' + salvenda::platform::conditionName(error.error().condition())
               + '|' + (error.what() == words ? "as worded" : error.what());
    });
    QVERIFY2(result.ran, result.failure.c_str());
    QCOMPARE(
        QString::fromStdString(result.report),
        QStringLiteral("aviso|%1|%2|as worded")
            .arg(notice, salvenda::platform::conditionName(salvenda::platform::SystemError::Condition::AccessDenied)));
    QVERIFY(QFileInfo::exists(notice));
}

QTEST_GUILESS_MAIN(tst_SettingsFiles)
#include "tst_settingsfiles.moc"
