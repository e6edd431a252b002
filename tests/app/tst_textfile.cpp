// The window's memo over the settings files' text rules: QString text in and
// out, and a file failure worded as the window shows it. The rules themselves
// are tested byte by byte in tests/frontend/tst_textrules.cpp.

#include "apperror.h"
#include "textfile.h"

#include "support/files.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_TextFile : public QObject {
    Q_OBJECT
private slots:
    void bufferCarriesText();
    void failureIsWorded_data();
    void failureIsWorded();

private:
    QTemporaryDir m_dir;
};

void tst_TextFile::bufferCarriesText()
{
    const QString path = m_dir.filePath(QStringLiteral("Año €.txt"));
    TextBuffer buffer;
    // Characters outside every single-byte code page, lone CR and LF made CR LF.
    buffer.setText(QStringLiteral("/home/ana/Año\n/datos/日本 \U0001F600\r"));
    buffer.addLine(QStringLiteral("C:\\Café"));
    const QString text = QStringLiteral("/home/ana/Año\r\n/datos/日本 \U0001F600\r\nC:\\Café\r\n");
    QCOMPARE(buffer.text(), text);
    buffer.saveToFile(path);
    QCOMPARE(testsupport::readFile(path), QByteArray("\xEF\xBB\xBF") + text.toUtf8());

    testsupport::writeFile(path, QByteArray("\xFE\xFF\0/\0x\0\n", 8));
    buffer.loadFromFile(path);
    QCOMPARE(buffer.text(), QStringLiteral("/x\r\n"));
    QCOMPARE(buffer.encoding(), TextEncoding::Utf16BE);
    buffer.clear();
    QCOMPARE(buffer.text(), QString());
}

void tst_TextFile::failureIsWorded_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("wording");
    // A folder cannot be replaced by a file, whoever runs the test.
    QTest::newRow("write over a folder") << true << "ocupado"
                                         << "Cannot create file \"%1\". ";
    QTest::newRow("read a missing file") << false << "no-existe.txt"
                                         << "Cannot open file \"%1\". ";
}

void tst_TextFile::failureIsWorded()
{
    QFETCH(bool, write);
    QFETCH(QString, name);
    QFETCH(QString, wording);
    const QString path = m_dir.filePath(name);
    if (write)
        QVERIFY(QDir().mkpath(path + QStringLiteral("/dentro")));
    TextBuffer buffer;
    try {
        if (write)
            buffer.saveToFile(path);
        else
            buffer.loadFromFile(path);
        QFAIL("the file should have failed");
    } catch (const AppError& error) {
        const QString start = wording.arg(path);
        QVERIFY2(error.message().startsWith(start), qPrintable(error.message()));
        QVERIFY2(error.message().size() > start.size(), "the system's reason is missing");
    }
}

QTEST_GUILESS_MAIN(tst_TextFile)
#include "tst_textfile.moc"
