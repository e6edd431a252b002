// The settings files in their folder: their names, what loading gives, what
// saving writes and when, the report and the notice of a run.

#include "frontend/settingsfiles.h"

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
    settings().writeReport("Respaldo del 01/02/2024\nBIEN   /año\n");
    QCOMPARE(testsupport::readFile(file(QStringLiteral("informe-respaldo.txt"))),
             QByteArray("\xEF\xBB\xBFRespaldo del 01/02/2024\nBIEN   /a\xC3\xB1o\n"));
    settings().writeNotice("Carpetas empaquetadas: 1 de 2.\nCon errores: 1.");
    QCOMPARE(testsupport::readFile(file(QStringLiteral("aviso-respaldo.txt"))),
             QByteArray("\xEF\xBB\xBF"
                        "Carpetas empaquetadas: 1 de 2.\nCon errores: 1."));

    // Told once: taken, the notice is gone; its breaks come as CR LF.
    const auto notice = settings().takeNotice();
    QVERIFY(notice);
    QCOMPARE(*notice, std::string("Carpetas empaquetadas: 1 de 2.\r\nCon errores: 1."));
    QVERIFY(!settings().takeNotice());
    QCOMPARE(namesIn(m_dir->path()), QStringList {"informe-respaldo.txt"});
}

QTEST_GUILESS_MAIN(tst_SettingsFiles)
#include "tst_settingsfiles.moc"
