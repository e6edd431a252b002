// How a path given as UTF-8 text reaches the system and comes back. On
// Windows the platform turns it into the UTF-16 name the Win32 calls take
// (platform/win32/widepath.h): always in the long form ("\\?\C:\...",
// "\\?\UNC\server\share\..."), made full, so that a name ending in a dot or a
// space stays that name. On every system names outside ASCII and names that
// end in a dot or a space come back from the system as they went in, and a
// file deeper than Windows' MAX_PATH is made, listed, copied and removed
// through the platform layer.

#include "platform/dirlisting.h"
#include "platform/fileaccess.h"
#include "platform/filecopy.h"
#include "platform/programfolder.h"
#include "platform/replacefile.h"

#include "support/conditions.h"
#include "support/nodes.h"

#include <QTemporaryDir>
#include <QtTest>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/win32/widepath.h"
#endif

#include <filesystem>
#include <string>

using namespace salvenda::platform;
using Condition = SystemError::Condition;

namespace {

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Writes `content` to a new file at `path` through the platform's one way
// of writing files.
SystemError makeFile(const std::string& path, const std::string& content)
{
    ReplaceFile file;
    if (SystemError error = file.create(path))
        return error;
    if (SystemError error = file.write(reinterpret_cast<const std::byte*>(content.data()), content.size()))
        return error;
    return file.commit();
}

std::string readWhole(const std::string& path)
{
    InputFile file;
    NodeInfo info;
    if (file.open(path, info))
        return {};
    std::string content(info.size, '\0');
    SystemError error;
    const std::int64_t got = file.read(reinterpret_cast<std::byte*>(content.data()), content.size(), error);
    content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return content;
}

QStringList namesIn(const std::string& folder)
{
    QStringList names;
    listFolder(folder, [&](const std::string& name) { names << QString::fromStdString(name); });
    names.sort();
    return names;
}

}  // namespace

class tst_PathForms : public QObject {
    Q_OBJECT
private slots:
    void systemForm_data();
    void systemForm();
    void textRoundTrip_data();
    void textRoundTrip();
    void namesComeBackWhole_data();
    void namesComeBackWhole();
    void deeperThanMaxPath();
};

void tst_PathForms::systemForm_data()
{
#ifndef _WIN32
    QSKIP("a path is the system's own bytes here; the UTF-16 form is Windows'");
#else
    // "<cwd>" stands for the current folder as the system writes it, "<drive>"
    // for its drive.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    const QString a200(200, u'a');
    const QString b100(100, u'b');
    // Short paths too: the ordinary form would drop trailing dots and spaces.
    QTest::newRow("drive") << "C:\\Datos\\año"
                           << "\\\\?\\C:\\Datos\\año";
    QTest::newRow("short, forward slashes made backslashes") << "C:/Datos/año"
                                                             << "\\\\?\\C:\\Datos\\año";
    QTest::newRow("short, trailing separator stays") << "C:\\Datos\\"
                                                     << "\\\\?\\C:\\Datos\\";
    QTest::newRow("drive's root") << "C:\\"
                                  << "\\\\?\\C:\\";
    QTest::newRow("share") << "\\\\servidor\\datos\\año"
                           << "\\\\?\\UNC\\servidor\\datos\\año";
    QTest::newRow("share's root") << "\\\\servidor\\datos"
                                  << "\\\\?\\UNC\\servidor\\datos\\";
    QTest::newRow("relative") << "datos\\año"
                              << "\\\\?\\<cwd>\\datos\\año";
    QTest::newRow("the current drive's root") << "\\datos\\año"
                                              << "\\\\?\\<drive>\\datos\\año";
    QTest::newRow("trailing dot kept") << "C:\\Datos\\nota."
                                       << "\\\\?\\C:\\Datos\\nota.";
    QTest::newRow("trailing space kept") << "C:\\Datos \\acta "
                                         << "\\\\?\\C:\\Datos \\acta ";
    QTest::newRow("relative, trailing dots kept") << "nota.."
                                                  << "\\\\?\\<cwd>\\nota..";
    QTest::newRow(". and .. resolved, dots kept") << "C:\\x.\\..\\y\\.\\z."
                                                  << "\\\\?\\C:\\y\\z.";
    QTest::newRow("device") << "NUL"
                            << "NUL";
    QTest::newRow("long form stays") << "\\\\?\\C:\\" + a200 + "\\" + b100 << "\\\\?\\C:\\" + a200 + "\\" + b100;
    QTest::newRow("long share form stays") << "\\\\?\\UNC\\servidor\\datos\\x"
                                           << "\\\\?\\UNC\\servidor\\datos\\x";
    QTest::newRow("long form taken as given") << "\\\\?\\C:\\a\\.\\b"
                                              << "\\\\?\\C:\\a\\.\\b";
    QTest::newRow("device form stays") << "\\\\.\\NUL"
                                       << "\\\\.\\NUL";
    QTest::newRow("longer than MAX_PATH") << "C:\\" + a200 + "\\" + b100 << "\\\\?\\C:\\" + a200 + "\\" + b100;
    QTest::newRow("long share") << "\\\\servidor\\datos\\" + a200 + "\\" + b100
                                << "\\\\?\\UNC\\servidor\\datos\\" + a200 + "\\" + b100;
    QTest::newRow("long, forward slashes made backslashes")
        << "C:/" + a200 + "/" + b100 << "\\\\?\\C:\\" + a200 + "\\" + b100;
    QTest::newRow("long, . and .. resolved")
        << "C:\\x\\..\\" + a200 + "\\.\\" + b100 << "\\\\?\\C:\\" + a200 + "\\" + b100;
    QTest::newRow("long, trailing separator stays") << "C:\\" + a200 + "\\" + b100 + "\\"
                                                    << "\\\\?\\C:\\" + a200 + "\\" + b100 + "\\";
    QTest::newRow("long, relative made full") << a200 + "\\" + b100 << "\\\\?\\<cwd>\\" + a200 + "\\" + b100;
    // The limits count UTF-16 units, not UTF-8 bytes: 150 "ñ" are 300 bytes.
    const QString n150(150, QChar(0x00F1));
    const QString n260(260, QChar(0x00F1));
    QTest::newRow("150 ñ") << "C:\\" + n150 << "\\\\?\\C:\\" + n150;
    QTest::newRow("260 ñ: long") << "C:\\" + n260 << "\\\\?\\C:\\" + n260;
    // A folder is made only under MAX_PATH - 12 units in the ordinary form.
    QTest::newRow("247 units") << "C:\\" + QString(244, u'c') << "\\\\?\\C:\\" + QString(244, u'c');
    QTest::newRow("248 units: long") << "C:\\" + QString(245, u'c') << "\\\\?\\C:\\" + QString(245, u'c');
#endif
}

void tst_PathForms::systemForm()
{
#ifdef _WIN32
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const QString current = QDir::toNativeSeparators(QDir::currentPath());
    expected.replace("<cwd>", current.endsWith(u'\\') ? current.chopped(1) : current);
    expected.replace("<drive>", current.left(2));
    const std::wstring wide = win32::widePath(path.toStdString());
    QCOMPARE(QString::fromStdWString(wide), expected);
#endif
}

void tst_PathForms::textRoundTrip_data()
{
#ifndef _WIN32
    QSKIP("a path is the system's own bytes here; the UTF-16 form is Windows'");
#else
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<int>("units");  // UTF-16 units
    QTest::addColumn<bool>("whole");  // comes back as it went
    QTest::newRow("ASCII") << QByteArray("datos") << 5 << true;
    QTest::newRow("ñ and accents") << QByteArray("a\xC3\xB1o canci\xC3\xB3n") << 11 << true;
    QTest::newRow("outside the BMP: two units") << QByteArray("\xF0\x9F\x98\x80.zip") << 6 << true;
    QTest::newRow("empty") << QByteArray() << 0 << true;
    QTest::newRow("invalid UTF-8 becomes U+FFFD") << QByteArray("a\xFF") << 2 << false;
#endif
}

void tst_PathForms::textRoundTrip()
{
#ifdef _WIN32
    QFETCH(QByteArray, utf8);
    QFETCH(int, units);
    QFETCH(bool, whole);
    const std::wstring wide = win32::toWide(utf8.toStdString());
    QCOMPARE(int(wide.size()), units);
    const std::string back = win32::toUtf8(wide);
    QCOMPARE(back == utf8.toStdString(), whole);
    if (!whole)
        QCOMPARE(wide.back(), wchar_t(0xFFFD));
#endif
}

void tst_PathForms::namesComeBackWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("ñ") << QString::fromUtf8("ñandú.zip");
    QTest::newRow("accents and spaces") << QString::fromUtf8("canción del año.txt");
    QTest::newRow("capitals") << QString::fromUtf8("ÑANDÚ Ärger.txt");
    QTest::newRow("outside the BMP") << QString::fromUtf8("\xF0\x9F\x98\x80 risa.zip");
    QTest::newRow("quote, percent, ampersand") << QString::fromUtf8("it's 100% & más");
    // Windows' ordinary form would drop them, and find another file or none.
    QTest::newRow("ends in a dot") << QString::fromUtf8("nota.");
    QTest::newRow("ends in a space") << QString::fromUtf8("acta ");
    QTest::newRow("ends in dots and spaces") << QString::fromUtf8("año . .");
}

// The file is made, found in its folder's listing, examined and read under
// the name it was given.
void tst_PathForms::namesComeBackWhole()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const std::string folder = dir.path().toStdString();
    const std::string path = folder + pathSeparator() + name.toStdString();
    QVERIFY(!makeFile(path, "contenido"));
    QCOMPARE(namesIn(folder), QStringList {name});
    SystemError error;
    QCOMPARE(int(examineNode(path, error).type), int(NodeType::Regular));
    QCOMPARE(readWhole(path), std::string("contenido"));
    // The folder with a trailing separator is the same folder.
    QVERIFY(!examineFolder(folder + pathSeparator()));
#ifdef _WIN32
    // Qt's ordinary paths cannot remove a name that ends in a dot.
    ::DeleteFileW(win32::widePath(path).c_str());
#endif
}

// Deeper than MAX_PATH (260 UTF-16 units) and with names outside ASCII: the
// folders are made, and a file there written, listed, examined, copied and
// removed through the platform layer.
void tst_PathForms::deeperThanMaxPath()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const char separator = pathSeparator();
    std::string folder = QDir::toNativeSeparators(dir.path()).toStdString();
    for (int level = 0; level < 5; ++level) {
        folder += separator + repeated("carpeta ñandú ", 4) + std::to_string(level);
        // The folders are a fixture: the platform layer makes no folders.
#ifdef _WIN32
        QVERIFY2(::CreateDirectoryW(win32::widePath(folder).c_str(), nullptr), folder.c_str());
#else
        std::filesystem::create_directory(testsupport::pathOf(folder));
#endif
    }
    const std::string file = folder + separator + "archivo ñ.txt";
    QVERIFY2(QString::fromStdString(file).size() > 300, file.c_str());

    QVERIFY(!makeFile(file, "lejos"));
    QCOMPARE(namesIn(folder), QStringList {"archivo ñ.txt"});
    DirectoryListing listing;
    QVERIFY(!readDirectory(folder, true, listing));
    QCOMPARE(listing.size(), std::size_t(1));
    QCOMPARE(listing.entry(0).size, std::uint64_t(5));
    SystemError error;
    const NodeInfo info = examineNode(file, error);
    QVERIFY2(!error, error.message().c_str());
    QCOMPARE(int(info.type), int(NodeType::Regular));
    // "." names the folder itself, as the backup run asks for it.
    const NodeInfo itself = examineNode(folder + separator + ".", error);
    QVERIFY2(!error, error.message().c_str());
    QCOMPARE(int(itself.type), int(NodeType::Folder));
    QVERIFY(!examineFolder(folder));
    QVERIFY(!checkCanCreateIn(folder));

    const std::string copy = folder + separator + "copia ñ.txt";
    const CopyStatus copied = replaceWithCopy(file, copy);
    QVERIFY2(copied.ok(), copied.error.message().c_str());
    QCOMPARE(readWhole(copy), std::string("lejos"));
    QCOMPARE(examineNode(copy, error).mtimeSeconds, info.mtimeSeconds);

    // Removed: a replacement given up, and the leftover of a killed one.
    {
        ReplaceFile pending;
        QVERIFY(!pending.create(folder + separator + "otro.zip"));
        const std::string temporary = pending.temporaryPath();
        QCOMPARE(int(examineNode(temporary, error).type), int(NodeType::Regular));
        pending.discard();
        QCOMPARE(int(examineNode(temporary, error).type), int(NodeType::Missing));
        QCOMPARE(error.condition(), Condition::NotFound);
    }
    const std::string leftover = folder + separator + ".archivo.zip.partial-abc123";
    QVERIFY(replaceWithCopy(file, leftover).ok());
    QCOMPARE(ReplaceFile::removeLeftoversIn(folder), 1);
    QCOMPARE(namesIn(folder), (QStringList {"archivo ñ.txt", "copia ñ.txt"}));
}

QTEST_GUILESS_MAIN(tst_PathForms)
#include "tst_pathforms.moc"
