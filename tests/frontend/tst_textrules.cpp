// The rules for the program's small text files, byte by byte: encodings and
// their marks, the conversions between UTF-8, UTF-16 and Windows-1252, line
// ends, atomic replacement and what a failure tells.

#include "frontend/textcodec.h"
#include "frontend/textrules.h"

#include "platform/codepage.h"
#include "platform/systemerror.h"

#include "support/asuser.h"
#include "support/files.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using namespace salvenda::frontend;

Q_DECLARE_METATYPE(TextEncoding)

namespace {

std::string bytes(const QByteArray& array) { return array.toStdString(); }
QByteArray array(const std::string& bytes) { return QByteArray::fromStdString(bytes); }
std::string path(const QString& text) { return text.toStdString(); }

// UTF-16 bytes of a text, as an independent encoder writes them.
QByteArray utf16(QStringConverter::Encoding order, const QString& text)
{
    QStringEncoder encoder(order);
    return encoder.encode(text);
}

const QByteArray kMark("\xEF\xBB\xBF");

QStringList namesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

}  // namespace

class tst_TextRules : public QObject {
    Q_OBJECT
private slots:
    void listRoundTrip_data();
    void listRoundTrip();
    void lineEnds_data();
    void lineEnds();
    void fileWithoutMark_data();
    void fileWithoutMark();
    void cp1252_data();
    void cp1252();
    void notUtf8BecomesReplacement_data();
    void notUtf8BecomesReplacement();
    void utf16RoundTrip_data();
    void utf16RoundTrip();
    void brokenUtf16_data();
    void brokenUtf16();
    void pathText_data();
    void pathText();
    void withLineBreaks_data();
    void withLineBreaks();
    void holdsPath();
    void bufferKeepsTextExactly();
    void bufferRemembersEncodingOfLastRead();
    void writeGoesWhereLinkLeads();
    void writeClearsWhatAKilledWriterLeft();
    void failedWriteKeepsOldFile();
    void missingFileCannotBeOpened();
    void readOnlyFileIsNotReplaced();

private:
    QTemporaryDir m_dir;
};

void tst_TextRules::listRoundTrip_data()
{
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<QByteArray>("mark");

    QTest::newRow("unset: system code page, UTF-8 with mark") << TextEncoding::Unset << kMark;
    QTest::newRow("UTF-8") << TextEncoding::Utf8 << kMark;
    QTest::newRow("UTF-8 read without mark") << TextEncoding::Utf8NoMark << QByteArray();
    QTest::newRow("UTF-16 LE") << TextEncoding::Utf16LE << QByteArray("\xFF\xFE");
    QTest::newRow("UTF-16 BE") << TextEncoding::Utf16BE << QByteArray("\xFE\xFF");
}

void tst_TextRules::listRoundTrip()
{
    QFETCH(TextEncoding, encoding);
    QFETCH(QByteArray, mark);

    const std::string file = path(m_dir.filePath(QStringLiteral("lista.txt")));
    // Characters outside every single-byte code page must survive.
    const std::vector<std::string> lines = {"/home/ana/Año 2024", "", "/datos/日本 \U0001F600", "C:\\Café €"};
    saveLines(lines, file, encoding);

    const std::string written = readBytes(file);
    QVERIFY2(written.starts_with(bytes(mark)) && (!mark.isEmpty() || !written.starts_with("\xEF")),
             array(written).left(4).toHex().constData());
    // Every entry, the last too, ends with CR LF.
    QCOMPARE(decodeText(written, nullptr),
             std::string("/home/ana/Año 2024\r\n\r\n/datos/日本 \U0001F600\r\nC:\\Café €\r\n"));

    TextEncoding found = TextEncoding::Unset;
    QCOMPARE(loadLines(file, found), lines);
    QCOMPARE(found, encoding == TextEncoding::Unset ? TextEncoding::Utf8 : encoding);
}

void tst_TextRules::lineEnds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList {"a", "b"};
    QTest::newRow("lone LF") << QByteArray("a\nb\n") << QStringList {"a", "b"};
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << QStringList {"a", "b"};
    QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd") << QStringList {"a", "b", "c", "d"};
    QTest::newRow("last line without break") << QByteArray("a\r\nb") << QStringList {"a", "b"};
    QTest::newRow("blank line is an empty entry") << QByteArray("a\r\n\r\nb\r\n") << QStringList {"a", "", "b"};
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << QStringList {"a", "", "b"};
    QTest::newRow("only a break") << QByteArray("\r\n") << QStringList {""};
    QTest::newRow("empty file") << QByteArray() << QStringList {};
    QTest::newRow("mark only") << kMark << QStringList {};
}

void tst_TextRules::lineEnds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    const QString file = m_dir.filePath(QStringLiteral("lineas.txt"));
    testsupport::writeFile(file, bytes);
    TextEncoding found = TextEncoding::Unset;
    std::vector<std::string> expected;
    for (const QString& line : lines)
        expected.push_back(line.toStdString());
    QCOMPARE(loadLines(path(file), found), expected);
}

void tst_TextRules::fileWithoutMark_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("writtenBack");

    // Valid UTF-8 keeps its bytes when written back.
    QTest::newRow("plain ASCII") << QByteArray("D:\\respaldos") << QStringLiteral("D:\\respaldos")
                                 << QByteArray("D:\\respaldos");
    QTest::newRow("UTF-8 without mark") << QByteArray("/home/ana/A\xC3\xB1o") << QStringLiteral("/home/ana/Año")
                                        << QByteArray("/home/ana/A\xC3\xB1o");
    // A file from the Windows program: Windows-1252, written back as UTF-8 with its mark.
    QTest::newRow("Windows-1252") << QByteArray("C:\\Documentos\\A\xF1o\\Caf\xE9 \x80 \x93x\x94")
                                  << QStringLiteral("C:\\Documentos\\Año\\Café € “x”")
                                  << kMark + QStringLiteral("C:\\Documentos\\Año\\Café € “x”").toUtf8();

    // Without a mark each line is read by itself: one Windows-1252 line does
    // not spoil the UTF-8 ones. Such a file is written back as UTF-8 with its
    // mark, every line as it was read.
    QTest::newRow("UTF-8 line and Windows-1252 line")
        << QByteArray("/home/ana/a\xC3\xB1o\r\n/srv/caf\xE9\r\n") << QStringLiteral("/home/ana/año\r\n/srv/café\r\n")
        << kMark + QStringLiteral("/home/ana/año\r\n/srv/café\r\n").toUtf8();
    QTest::newRow("lone CR and LF breaks, Windows-1252 first")
        << QByteArray("C:\\A\xF1o \x80\r/x/\xE2\x82\xAC \xC3\xA9\n/y/\xC3\xA9")
        << QStringLiteral("C:\\Año €\r\n/x/€ é\r\n/y/é")
        << kMark + QStringLiteral("C:\\Año €\r\n/x/€ é\r\n/y/é").toUtf8();
    // A UTF-8 sequence cut at the line's end is no UTF-8 line; a mark at the
    // start of a later line is a character of that line.
    QTest::newRow("cut sequence, mark inside")
        << QByteArray("/a/caf\xC3\r\n\xEF\xBB\xBF/b/\xC3\xB1") << QStringLiteral("/a/caf\u00C3\r\n\uFEFF/b/ñ")
        << kMark + QStringLiteral("/a/caf\u00C3\r\n\uFEFF/b/ñ").toUtf8();

    // UTF-16 without a mark is known by its NULs and written back with its mark.
    const QString paths = QStringLiteral("C:\\Respaldos\\Año\r\n/home/ana/Café €\r\n");
    QTest::newRow("UTF-16 LE without mark") << utf16(QStringConverter::Utf16LE, paths) << paths
                                            << QByteArray("\xFF\xFE") + utf16(QStringConverter::Utf16LE, paths);
    QTest::newRow("UTF-16 BE without mark") << utf16(QStringConverter::Utf16BE, paths) << paths
                                            << QByteArray("\xFE\xFF") + utf16(QStringConverter::Utf16BE, paths);
    // Few ASCII characters, and U+4E00 and U+3000 put a NUL in the low byte.
    const QString eastern = QStringLiteral("/一月/写真\u3000集\r\n");
    QTest::newRow("UTF-16 LE without mark, CJK") << utf16(QStringConverter::Utf16LE, eastern) << eastern
                                                 << QByteArray("\xFF\xFE") + utf16(QStringConverter::Utf16LE, eastern);
    QTest::newRow("UTF-16 BE without mark, CJK") << utf16(QStringConverter::Utf16BE, eastern) << eastern
                                                 << QByteArray("\xFE\xFF") + utf16(QStringConverter::Utf16BE, eastern);
    // Not UTF-16: NULs kept as they are, bytes kept when written back.
    const QByteArray strayNul("/home/ana/x\0y\r\n/A\xC3\xB1o\r\n", 22);
    QTest::newRow("one stray NUL in UTF-8") << strayNul << QString::fromUtf8(strayNul) << strayNul;
    const QByteArray oddCount("a\0b\0c", 5);
    QTest::newRow("odd byte count") << oddCount << QString::fromLatin1(oddCount) << oddCount;
    // An unpaired surrogate is no UTF-16: the NULs are those of an 8-bit text.
    const QByteArray loneSurrogate("a\0b\0\x00\xD8", 6);
    const QString asCp1252 = QString::fromUtf8("a\0b\0\0\xC3\x98", 7);
    QTest::newRow("UTF-16 pattern with an unpaired surrogate")
        << loneSurrogate << asCp1252 << kMark + asCp1252.toUtf8();
}

// A one-path file read into the buffer and written back from it.
void tst_TextRules::fileWithoutMark()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QByteArray, writtenBack);

    const QString file = m_dir.filePath(QStringLiteral("dirrespaldo.txt"));
    testsupport::writeFile(file, bytes);
    TextBuffer buffer;
    buffer.loadFromFile(path(file));
    QCOMPARE(array(buffer.text()), text.toUtf8());
    buffer.saveToFile(path(file));
    QCOMPARE(testsupport::readFile(file), writtenBack);
}

void tst_TextRules::cp1252_data()
{
    QTest::addColumn<QByteArray>("byte");
    QTest::addColumn<uint>("code");

    QTest::newRow("ASCII") << QByteArray("A") << 0x41u;
    QTest::newRow("DEL") << QByteArray("\x7F") << 0x7Fu;
    QTest::newRow("euro") << QByteArray("\x80") << 0x20ACu;
    QTest::newRow("low quote") << QByteArray("\x82") << 0x201Au;
    QTest::newRow("f with hook") << QByteArray("\x83") << 0x0192u;
    QTest::newRow("ellipsis") << QByteArray("\x85") << 0x2026u;
    QTest::newRow("modifier circumflex") << QByteArray("\x88") << 0x02C6u;
    QTest::newRow("S caron") << QByteArray("\x8A") << 0x0160u;
    QTest::newRow("OE") << QByteArray("\x8C") << 0x0152u;
    QTest::newRow("Z caron") << QByteArray("\x8E") << 0x017Du;
    QTest::newRow("left single quote") << QByteArray("\x91") << 0x2018u;
    QTest::newRow("left double quote") << QByteArray("\x93") << 0x201Cu;
    QTest::newRow("right double quote") << QByteArray("\x94") << 0x201Du;
    QTest::newRow("en dash") << QByteArray("\x96") << 0x2013u;
    QTest::newRow("em dash") << QByteArray("\x97") << 0x2014u;
    QTest::newRow("small tilde") << QByteArray("\x98") << 0x02DCu;
    QTest::newRow("trade mark") << QByteArray("\x99") << 0x2122u;
    QTest::newRow("oe") << QByteArray("\x9C") << 0x0153u;
    QTest::newRow("Y diaeresis") << QByteArray("\x9F") << 0x0178u;
    // The five codes Windows-1252 leaves undefined: C1 controls, as Windows maps them.
    for (const unsigned code : {0x81u, 0x8Du, 0x8Fu, 0x90u, 0x9Du})
        QTest::addRow("undefined %X", code) << QByteArray(1, char(code)) << code;
    // From A0 on it is Latin-1.
    QTest::newRow("no-break space") << QByteArray("\xA0") << 0xA0u;
    QTest::newRow("e acute") << QByteArray("\xE9") << 0xE9u;
    QTest::newRow("n tilde") << QByteArray("\xF1") << 0xF1u;
    QTest::newRow("y diaeresis") << QByteArray("\xFF") << 0xFFu;
}

void tst_TextRules::cp1252()
{
    QFETCH(QByteArray, byte);
    QFETCH(uint, code);
    const char32_t character = code;
    QCOMPARE(array(utf8FromCp1252(bytes(byte))), QString::fromUcs4(&character, 1).toUtf8());

    // The system's own conversion agrees where its code page is 1252 (Wine
    // in Spanish); elsewhere there is none and the table above is used.
    if (salvenda::platform::legacyCodePage() == 1252 && byte != "\x81" && byte != "\x8d" && byte != "\x8f"
        && byte != "\x90" && byte != "\x9d") {
        const std::optional<std::string> converted = salvenda::platform::utf8FromLegacyCodePage(bytes(byte));
#ifdef Q_OS_WIN
        QVERIFY(converted);
        QCOMPARE(array(*converted), QString::fromUcs4(&character, 1).toUtf8());
#else
        QVERIFY(!converted);
#endif
    }
}

void tst_TextRules::notUtf8BecomesReplacement_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    const QString r = QStringLiteral("\uFFFD");
    // Every byte that begins no valid sequence is one replacement character.
    QTest::newRow("valid text unchanged")
        << QByteArray("a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80") << QStringLiteral("añ€\U0001F600");
    QTest::newRow("noncharacters are characters")
        << QByteArray("\xEF\xBF\xBE\xEF\xB7\x90") << QStringLiteral("\uFFFE\uFDD0");
    QTest::newRow("cut sequence inside") << QByteArray("a\xE2\x82z") << QStringLiteral("a") + r + r + "z";
    QTest::newRow("cut sequence at the end") << QByteArray("a\xF0\x9F\x98") << QStringLiteral("a") + r + r + r;
    QTest::newRow("cut sequence before a valid one") << QByteArray("\xE2\x82\xC3\xA9") << r + r + QStringLiteral("é");
    QTest::newRow("overlong form") << QByteArray("\xC0\x80x") << r + r + QStringLiteral("x");
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80x") << r + r + r + QStringLiteral("x");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << r + r + r + r;
    QTest::newRow("stray continuation byte") << QByteArray("\x80x\xBF") << r + QStringLiteral("x") + r;
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xE9") << QStringLiteral("caf") + r;
}

// A file with a UTF-8 mark is UTF-8 whatever it holds; what is not UTF-8 in
// it is shown as U+FFFD, and written back so.
void tst_TextRules::notUtf8BecomesReplacement()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    TextEncoding found = TextEncoding::Unset;
    QCOMPARE(array(decodeText(::bytes(kMark + bytes), &found)), text.toUtf8());
    QCOMPARE(found, TextEncoding::Utf8);
    QCOMPARE(array(repairUtf8(::bytes(bytes))), text.toUtf8());
    // Written as UTF-16 the same characters are written.
    QCOMPARE(array(encodeText(::bytes(bytes), TextEncoding::Utf16LE)),
             QByteArray("\xFF\xFE") + utf16(QStringConverter::Utf16LE, text));
}

void tst_TextRules::utf16RoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ASCII path") << QStringLiteral("/srv/respaldos\r\n");
    QTest::newRow("Latin") << QStringLiteral("C:\\Año\\Café ÿ");
    QTest::newRow("BMP beyond Latin") << QStringLiteral("€ “x” 日本 \u3000 \uFFFD");
    QTest::newRow("surrogate pairs") << QStringLiteral("\U0001F600 \U00010000 \U0010FFFF");
    QTest::newRow("a mark inside is a character") << QStringLiteral("\uFEFFa\uFEFF");
    QTest::newRow("NUL") << QString(QChar(0)) + QStringLiteral("x");
}

// UTF-8 to UTF-16 and back, in both orders, checked against an independent
// encoder.
void tst_TextRules::utf16RoundTrip()
{
    QFETCH(QString, text);
    const std::string utf8 = text.toStdString();
    const std::u16string units = utf16FromUtf8(utf8);
    QCOMPARE(units, std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())));
    bool valid = false;
    QCOMPARE(utf8FromUtf16(units, &valid), utf8);
    QVERIFY(valid);
    for (const bool little : {true, false}) {
        const auto order = little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        const TextEncoding encoding = little ? TextEncoding::Utf16LE : TextEncoding::Utf16BE;
        QCOMPARE(array(bytesFromUnits(units, little)), utf16(order, text));
        QCOMPARE(unitsFromBytes(bytes(utf16(order, text)), little), units);
        const std::string file = encodeText(utf8, encoding);
        TextEncoding found = TextEncoding::Unset;
        QCOMPARE(decodeText(file, &found), utf8);
        QCOMPARE(found, encoding);
    }
}

void tst_TextRules::brokenUtf16_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const QString r = QStringLiteral("\uFFFD");
    QTest::newRow("odd last byte") << QByteArray("\xFF\xFE"
                                                 "a\0b",
                                                 5)
                                   << QStringLiteral("a") + r;
    QTest::newRow("lone high surrogate") << QByteArray("\xFF\xFE\x3D\xD8x\0", 6) << r + QStringLiteral("x");
    QTest::newRow("lone low surrogate, big-endian") << QByteArray("\xFE\xFF\xDE\x00\0x", 6) << r + QStringLiteral("x");
    QTest::newRow("pair in the wrong order") << QByteArray("\xFF\xFE\x00\xDE\x3D\xD8", 6) << r + r;
}

// A marked UTF-16 file with what is no UTF-16 in it: shown as U+FFFD.
void tst_TextRules::brokenUtf16()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    TextEncoding found = TextEncoding::Unset;
    QCOMPARE(array(decodeText(::bytes(bytes), &found)), text.toUtf8());
    QCOMPARE(found, bytes.startsWith("\xFF\xFE") ? TextEncoding::Utf16LE : TextEncoding::Utf16BE);
}

void tst_TextRules::pathText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("no break") << QByteArray("/srv/espejo") << QByteArray("/srv/espejo");
    QTest::newRow("LF") << QByteArray("/srv/espejo\n") << QByteArray("/srv/espejo");
    QTest::newRow("a mix of breaks") << QByteArray("/srv/espejo\n\r\n\r\r\n\n") << QByteArray("/srv/espejo");
    QTest::newRow("only breaks") << QByteArray("\n\r\n") << QByteArray();
    QTest::newRow("break inside stays") << QByteArray("/srv/a\r\nb\r\n") << QByteArray("/srv/a\r\nb");
    QTest::newRow("spaces stay") << QByteArray(" /srv/a \r\n") << QByteArray(" /srv/a ");
}

void tst_TextRules::pathText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, path);
    QCOMPARE(array(salvenda::frontend::pathText(bytes(text))), path);
}

void tst_TextRules::withLineBreaks_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("lineBreak");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("LF as CR LF") << QByteArray("a\nb\n") << QByteArray("\r\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("CR LF as LF") << QByteArray("a\r\nb\r\n") << QByteArray("\n") << QByteArray("a\nb\n");
    QTest::newRow("any mix") << QByteArray("a\rb\nc\r\nd") << QByteArray("\r\n") << QByteArray("a\r\nb\r\nc\r\nd\r\n");
    QTest::newRow("last line ended") << QByteArray("aviso") << QByteArray("\n") << QByteArray("aviso\n");
    QTest::newRow("blank lines stay") << QByteArray("a\n\nb\n\n") << QByteArray("\r\n")
                                      << QByteArray("a\r\n\r\nb\r\n\r\n");
    QTest::newRow("empty stays empty") << QByteArray() << QByteArray("\r\n") << QByteArray();
}

void tst_TextRules::withLineBreaks()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, lineBreak);
    QFETCH(QByteArray, written);
    QCOMPARE(array(salvenda::frontend::withLineBreaks(bytes(text), bytes(lineBreak))), written);
}

void tst_TextRules::holdsPath()
{
    const QString file = m_dir.filePath(QStringLiteral("dircopia1.txt"));
    QVERIFY(!salvenda::frontend::holdsPath(path(file), ""));  // missing: to be written
    // Read by the same rules: its encoding, its breaks and its breaks at the end do not count.
    testsupport::writeFile(file, QByteArray("\xFF\xFE/\0x\0\r\0\n\0", 10));
    QVERIFY(salvenda::frontend::holdsPath(path(file), "/x"));
    QVERIFY(salvenda::frontend::holdsPath(path(file), "/x\n"));
    QVERIFY(!salvenda::frontend::holdsPath(path(file), "/x/"));
    testsupport::writeFile(file, "/srv/a\nb\n");
    QVERIFY(salvenda::frontend::holdsPath(path(file), "/srv/a\rb"));
    QVERIFY(!salvenda::frontend::holdsPath(path(file), "/srv/ab"));
    testsupport::writeFile(file, "/srv/Caf\xE9");
    QVERIFY(salvenda::frontend::holdsPath(path(file), "/srv/Café"));
}

void tst_TextRules::bufferKeepsTextExactly()
{
    const QString file = m_dir.filePath(QStringLiteral("buffer.txt"));
    TextBuffer buffer;

    // Replacing the text: lone CR and lone LF become CR LF, nothing is added.
    buffer.setText("uno\rdos\ntres\r\ncuatro");
    QCOMPARE(buffer.text(), std::string("uno\r\ndos\r\ntres\r\ncuatro"));
    buffer.saveToFile(path(file));
    QCOMPARE(testsupport::readFile(file), QByteArray("\xEF\xBB\xBFuno\r\ndos\r\ntres\r\ncuatro"));

    // One line added: followed by CR LF.
    buffer.clear();
    buffer.addLine("linea");
    buffer.saveToFile(path(file));
    QCOMPARE(testsupport::readFile(file), QByteArray("\xEF\xBB\xBFlinea\r\n"));

    // An empty text leaves no text in the file.
    buffer.setText("");
    buffer.saveToFile(path(file));
    TextBuffer reread;
    reread.loadFromFile(path(file));
    QCOMPARE(reread.text(), std::string());
}

void tst_TextRules::bufferRemembersEncodingOfLastRead()
{
    const QString utf16 = m_dir.filePath(QStringLiteral("utf16.txt"));
    const QString out = m_dir.filePath(QStringLiteral("salida.txt"));
    testsupport::writeFile(utf16, QByteArray("\xFF\xFE"
                                             "a\0b\0",
                                             6));

    TextBuffer buffer;
    buffer.loadFromFile(path(utf16));
    QCOMPARE(buffer.text(), std::string("ab"));
    QCOMPARE(buffer.encoding(), TextEncoding::Utf16LE);
    buffer.setText("x");
    buffer.saveToFile(path(out));
    QCOMPARE(testsupport::readFile(out), QByteArray("\xFF\xFEx\0", 4));
}

// A settings file given by a symbolic link (kept on another drive, say): it
// is read and written where the link leads, and the link stays a link.
void tst_TextRules::writeGoesWhereLinkLeads()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes a shell shortcut (.lnk) on Windows, not a link that the system follows");
#endif
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("real"))));
    const QString target = dir.filePath(QStringLiteral("real/dirrespaldo.txt"));
    const QString link = dir.filePath(QStringLiteral("dirrespaldo.txt"));
    const QString chained = dir.filePath(QStringLiteral("otro.txt"));
    testsupport::writeFile(target, "/viejo");
    QVERIFY(QFile::link(QStringLiteral("real/dirrespaldo.txt"), link));  // relative to the link's folder
    QVERIFY(QFile::link(link, chained));

    QCOMPARE(readBytes(path(chained)), std::string("/viejo"));
    QVERIFY(isRegularFile(path(chained)));
    writeBytes(path(chained), "/nuevo");
    QCOMPARE(testsupport::readFile(target), QByteArray("/nuevo"));
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo(chained).isSymLink());
    QCOMPARE(namesIn(dir.path()), (QStringList {"dirrespaldo.txt", "otro.txt", "real"}));
    QCOMPARE(namesIn(dir.filePath(QStringLiteral("real"))), QStringList {"dirrespaldo.txt"});

    // A link to nothing is written as the file it names.
    const QString dangling = dir.filePath(QStringLiteral("colgante.txt"));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("real/nuevo.txt")), dangling));
    QVERIFY(!isRegularFile(path(dangling)));
    writeBytes(path(dangling), "x");
    QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("real/nuevo.txt"))), QByteArray("x"));
    QVERIFY(QFileInfo(dangling).isSymLink());
}

void tst_TextRules::failedWriteKeepsOldFile()
{
    // The target is a folder: the write fails whoever runs it, and what is
    // there stays as it was; no temporary file is left beside it.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ocupado"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/dentro")));
    try {
        writeBytes(path(folder), "nuevo");
        QFAIL("the write should have failed");
    } catch (const FileError& error) {
        QCOMPARE(error.action(), FileError::Action::Create);
        QCOMPARE(error.path(), path(folder));
        QVERIFY(error.error().is(salvenda::platform::SystemError::Condition::IsAFolder));
        QCOMPARE(std::string(error.what()), "Cannot create file \"" + path(folder) + "\". " + error.error().message());
    }
    QVERIFY(QFileInfo(folder + QStringLiteral("/dentro")).isDir());
    QCOMPARE(namesIn(dir.path()), QStringList {QStringLiteral("ocupado")});
}

void tst_TextRules::missingFileCannotBeOpened()
{
    const QString file = m_dir.filePath(QStringLiteral("no-existe.txt"));
    try {
        readBytes(path(file));
        QFAIL("the read should have failed");
    } catch (const FileError& error) {
        QCOMPARE(error.action(), FileError::Action::Open);
        QCOMPARE(error.path(), path(file));
        QVERIFY(error.error().is(salvenda::platform::SystemError::Condition::NotFound));
        QCOMPARE(std::string(error.what()), "Cannot open file \"" + path(file) + "\". " + error.error().message());
    }
    TextEncoding found = TextEncoding::Utf16BE;
    QVERIFY_THROWS_EXCEPTION(FileError, loadLines(path(file), found));
    QCOMPARE(found, TextEncoding::Utf16BE);  // nothing read, nothing remembered
}

// A read-only file in a folder where files may be made: it could be
// replaced, but its owner said it is not to be changed.
void tst_TextRules::readOnlyFileIsNotReplaced()
{
    if (!testsupport::canDropPrivileges())
        QSKIP("needs root to run a part of the test as another user");
    const QString folder = QString::fromStdString(testsupport::worldTempDir("salvenda-textrules"));
    auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    const QString file = folder + QStringLiteral("/dircopia1.txt");
    testsupport::writeFile(file, "/viejo");
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0444) == 0);

    const auto result = testsupport::runAsNobody([&]() -> std::string {
        try {
            writeBytes(path(file), "/nuevo");
            return "written";
        } catch (const FileError& error) {
            return std::to_string(int(error.action())) + ":" + std::to_string(int(error.error().condition()));
        }
    });
    QVERIFY2(result.ran, result.failure.c_str());
    QCOMPARE(QString::fromStdString(result.report),
             QStringLiteral("%1:%2")
                 .arg(int(FileError::Action::Create))
                 .arg(int(salvenda::platform::SystemError::Condition::AccessDenied)));
    QCOMPARE(testsupport::readFile(file), QByteArray("/viejo"));
    QCOMPARE(namesIn(folder), QStringList {QStringLiteral("dircopia1.txt")});

    // Whoever may write it (root here) replaces it, and it stays read-only.
    writeBytes(path(file), "/nuevo");
    QCOMPARE(testsupport::readFile(file), QByteArray("/nuevo"));
    QCOMPARE(QFileInfo(file).permissions() & QFileDevice::WriteOwner, QFileDevice::Permissions());
}

// A writer killed mid-write leaves its temporary file; the next write of the
// same file clears it, and leaves another file's alone.
void tst_TextRules::writeClearsWhatAKilledWriterLeft()
{
    QTemporaryDir dir;
    testsupport::writeFile(dir.filePath(".informe.txt.partial-Ab12Cd"), "a medias");
    testsupport::writeFile(dir.filePath(".otro.txt.partial-Ef34Gh"), "a medias");
    writeBytes(path(dir.filePath("informe.txt")), "nuevo");
    QCOMPARE(namesIn(dir.path()), (QStringList {".otro.txt.partial-Ef34Gh", "informe.txt"}));
}

QTEST_GUILESS_MAIN(tst_TextRules)
#include "tst_textrules.moc"
