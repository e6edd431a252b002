// The rules for the program's small text files: encodings and their marks,
// line ends, atomic replacement.

#include "apperror.h"
#include "textfile.h"

#include "support/files.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_TextFile : public QObject {
    Q_OBJECT
private slots:
    void listRoundTrip_data();
    void listRoundTrip();
    void lineEnds_data();
    void lineEnds();
    void fileWithoutMark_data();
    void fileWithoutMark();
    void bufferKeepsTextExactly();
    void bufferRemembersEncodingOfLastRead();
    void failedWriteKeepsOldFile();
    void missingFileCannotBeOpened();

private:
    QTemporaryDir m_dir;
};

Q_DECLARE_METATYPE(TextEncoding)

void tst_TextFile::listRoundTrip_data()
{
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<QByteArray>("mark");

    QTest::newRow("unset: system code page, UTF-8 with mark") << TextEncoding::Unset << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("UTF-8") << TextEncoding::Utf8 << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("UTF-8 read without mark") << TextEncoding::Utf8NoMark << QByteArray();
    QTest::newRow("UTF-16 LE") << TextEncoding::Utf16LE << QByteArray("\xFF\xFE");
    QTest::newRow("UTF-16 BE") << TextEncoding::Utf16BE << QByteArray("\xFE\xFF");
}

void tst_TextFile::listRoundTrip()
{
    QFETCH(TextEncoding, encoding);
    QFETCH(QByteArray, mark);

    const QString path = m_dir.filePath(QStringLiteral("lista.txt"));
    // Characters outside every single-byte code page must survive.
    const QStringList lines = {QStringLiteral("/home/ana/Año 2024"), QString(),
                               QStringLiteral("/datos/日本 \U0001F600"), QStringLiteral("C:\\Café €")};
    TextEncoding remembered = encoding;
    TextFile::saveLines(lines, path, remembered);

    const QByteArray bytes = testsupport::readFile(path);
    QVERIFY2(bytes.startsWith(mark) && (!mark.isEmpty() || !bytes.startsWith("\xEF")),
             bytes.left(4).toHex().constData());
    // Every entry, the last too, ends with CR LF.
    const QString expectedText = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    QCOMPARE(TextFile::decode(bytes, nullptr), expectedText);

    TextEncoding found = TextEncoding::Unset;
    QCOMPARE(TextFile::loadLines(path, found), lines);
    QCOMPARE(found, encoding == TextEncoding::Unset ? TextEncoding::Utf8 : encoding);
}

void tst_TextFile::lineEnds_data()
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
    QTest::newRow("mark only") << QByteArray("\xEF\xBB\xBF") << QStringList {};
}

void tst_TextFile::lineEnds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    const QString path = m_dir.filePath(QStringLiteral("lineas.txt"));
    testsupport::writeFile(path, bytes);
    TextEncoding found = TextEncoding::Unset;
    QCOMPARE(TextFile::loadLines(path, found), lines);
}

void tst_TextFile::fileWithoutMark_data()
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
                                  << QByteArray("\xEF\xBB\xBF")
                                         + QStringLiteral("C:\\Documentos\\Año\\Café € “x”").toUtf8();

    // Without a mark each line is read by itself: one Windows-1252 line does
    // not spoil the UTF-8 ones. Such a file is written back as UTF-8 with its
    // mark, every line as it was read.
    QTest::newRow("UTF-8 line and Windows-1252 line")
        << QByteArray("/home/ana/a\xC3\xB1o\r\n/srv/caf\xE9\r\n") << QStringLiteral("/home/ana/año\r\n/srv/café\r\n")
        << QByteArray("\xEF\xBB\xBF") + QStringLiteral("/home/ana/año\r\n/srv/café\r\n").toUtf8();
    QTest::newRow("lone CR and LF breaks, Windows-1252 first")
        << QByteArray("C:\\A\xF1o \x80\r/x/\xE2\x82\xAC \xC3\xA9\n/y/\xC3\xA9")
        << QStringLiteral("C:\\Año €\r\n/x/€ é\r\n/y/é")
        << QByteArray("\xEF\xBB\xBF") + QStringLiteral("C:\\Año €\r\n/x/€ é\r\n/y/é").toUtf8();
    // A UTF-8 sequence cut at the line's end is no UTF-8 line; a mark at the
    // start of a later line is a character of that line.
    QTest::newRow("cut sequence, mark inside")
        << QByteArray("/a/caf\xC3\r\n\xEF\xBB\xBF/b/\xC3\xB1") << QStringLiteral("/a/caf\u00C3\r\n\uFEFF/b/ñ")
        << QByteArray("\xEF\xBB\xBF") + QStringLiteral("/a/caf\u00C3\r\n\uFEFF/b/ñ").toUtf8();

    // UTF-16 without a mark is known by its NULs and written back with its mark.
    const auto utf16 = [](QStringConverter::Encoding order, const QString& text) -> QByteArray {
        QStringEncoder encoder(order);
        return encoder.encode(text);
    };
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
}

void tst_TextFile::fileWithoutMark()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QByteArray, writtenBack);

    const QString path = m_dir.filePath(QStringLiteral("dirrespaldo.txt"));
    testsupport::writeFile(path, bytes);
    TextBuffer buffer;
    buffer.loadFromFile(path);
    QCOMPARE(buffer.text(), text);
    buffer.saveToFile(path);
    QCOMPARE(testsupport::readFile(path), writtenBack);
}

void tst_TextFile::bufferKeepsTextExactly()
{
    const QString path = m_dir.filePath(QStringLiteral("buffer.txt"));
    TextBuffer buffer;

    // Replacing the text: lone CR and lone LF become CR LF, nothing is added.
    buffer.setText(QStringLiteral("uno\rdos\ntres\r\ncuatro"));
    QCOMPARE(buffer.text(), QStringLiteral("uno\r\ndos\r\ntres\r\ncuatro"));
    buffer.saveToFile(path);
    QCOMPARE(testsupport::readFile(path), QByteArray("\xEF\xBB\xBFuno\r\ndos\r\ntres\r\ncuatro"));

    // One line added: followed by CR LF.
    buffer.clear();
    buffer.addLine(QStringLiteral("linea"));
    buffer.saveToFile(path);
    QCOMPARE(testsupport::readFile(path), QByteArray("\xEF\xBB\xBFlinea\r\n"));

    // An empty text leaves no text in the file.
    buffer.setText(QString());
    buffer.saveToFile(path);
    TextBuffer reread;
    reread.loadFromFile(path);
    QCOMPARE(reread.text(), QString());
}

void tst_TextFile::bufferRemembersEncodingOfLastRead()
{
    const QString utf16 = m_dir.filePath(QStringLiteral("utf16.txt"));
    const QString out = m_dir.filePath(QStringLiteral("salida.txt"));
    testsupport::writeFile(utf16, QByteArray("\xFF\xFE"
                                             "a\0b\0",
                                             6));

    TextBuffer buffer;
    buffer.loadFromFile(utf16);
    QCOMPARE(buffer.text(), QStringLiteral("ab"));
    QCOMPARE(buffer.encoding(), TextEncoding::Utf16LE);
    buffer.setText(QStringLiteral("x"));
    buffer.saveToFile(out);
    QCOMPARE(testsupport::readFile(out), QByteArray("\xFF\xFEx\0", 4));
}

void tst_TextFile::failedWriteKeepsOldFile()
{
    // The target is a folder: the write fails whoever runs it, and what is
    // there stays as it was; no temporary file is left beside it.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ocupado"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/dentro")));
    try {
        TextFile::writeBytes(folder, "nuevo");
        QFAIL("the write should have failed");
    } catch (const AppError& error) {
        QVERIFY2(error.message().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(folder)),
                 qPrintable(error.message()));
        QVERIFY2(error.message().size() > QStringLiteral("Cannot create file \"%1\". ").arg(folder).size(),
                 "the system's reason is missing");
    }
    QVERIFY(QFileInfo(folder + QStringLiteral("/dentro")).isDir());
    const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QCOMPARE(left, QStringList {QStringLiteral("ocupado")});
}

void tst_TextFile::missingFileCannotBeOpened()
{
    const QString path = m_dir.filePath(QStringLiteral("no-existe.txt"));
    try {
        TextFile::readBytes(path);
        QFAIL("the read should have failed");
    } catch (const AppError& error) {
        QVERIFY2(error.message().startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(path)),
                 qPrintable(error.message()));
    }
}

QTEST_GUILESS_MAIN(tst_TextFile)
#include "tst_textfile.moc"
