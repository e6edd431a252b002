// What platform/commandline.h promises: each argument comes back whole from
// the command line built of it, as a Windows program's C runtime splits
// it (spaces, tabs, quotes, backslashes before a quote and at the end,
// empty words, characters beyond ASCII). The exact forms are checked on
// every system; on Windows the system's own splitting reads them back too.

#include "platform/commandline.h"

#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <shellapi.h>
#endif

using namespace salvenda::platform;

namespace {

// The C runtime's rules, written from its documentation: whitespace outside
// quotes ends a word; 2n backslashes and a quote give n backslashes and
// open or close the quotes; 2n+1 backslashes and a quote give n backslashes
// and a quote; any other backslash is itself.
QStringList splitAsTheRuntimeDoes(const QString& line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'\\') {
            qsizetype n = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++n;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                word += QString(n / 2, u'\\');
                if (n % 2 == 1)
                    word += u'"';
                else
                    quoted = !quoted;
            } else {
                word += QString(n, u'\\');
                --i;
            }
            inWord = true;
        } else if (c == u'"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == u' ' || c == u'\t') && !quoted) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

}  // namespace

class tst_CommandLine : public QObject {
    Q_OBJECT
private slots:
    void eachArgumentComesBackWhole_data();
    void eachArgumentComesBackWhole();
};

void tst_CommandLine::eachArgumentComesBackWhole_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain word") << "todo"
                                << "todo";
    QTest::newRow("empty") << ""
                           << "\"\"";
    QTest::newRow("space") << "mis ajustes"
                           << "\"mis ajustes\"";
    QTest::newRow("tab") << "a\tb"
                         << "\"a\tb\"";
    QTest::newRow("line break") << "a\nb"
                                << "\"a\nb\"";
    QTest::newRow("quote") << "di \"hola\""
                           << "\"di \\\"hola\\\"\"";
    QTest::newRow("lone quote") << "\""
                                << "\"\\\"\"";
    QTest::newRow("backslashes inside stay single") << "C:\\Users\\ana"
                                                    << "C:\\Users\\ana";
    QTest::newRow("backslash before a quote") << "a\\\"b"
                                              << "\"a\\\\\\\"b\"";
    QTest::newRow("trailing backslash, quoted") << "C:\\mis ajustes\\"
                                                << "\"C:\\mis ajustes\\\\\"";
    QTest::newRow("trailing backslashes, quoted") << "C:\\a b\\\\"
                                                  << "\"C:\\a b\\\\\\\\\"";
    QTest::newRow("trailing backslash, bare") << "C:\\"
                                              << "C:\\";
    QTest::newRow("share") << "\\\\servidor\\datos de año\\"
                           << "\"\\\\servidor\\datos de año\\\\\"";
    QTest::newRow("percent, ampersand, caret: no meaning here") << "50%&^|<>"
                                                                << "50%&^|<>";
    QTest::newRow("accents and beyond the first plane") << QStringLiteral("año ü 😀") << QStringLiteral("\"año ü 😀\"");
}

void tst_CommandLine::eachArgumentComesBackWhole()
{
    QFETCH(QString, argument);
    QFETCH(QString, quoted);
    const std::string utf8 = argument.toStdString();
    std::string alone;
    appendQuotedArgument<char>(alone, utf8);
    QCOMPARE(QString::fromStdString(alone), quoted);

    // Between other words, in UTF-8 and in UTF-16 alike.
    const QStringList words {QStringLiteral("C:\\Program Files\\p.exe"), argument, QStringLiteral("fin")};
    const std::string line = commandLineOf<char>({words[0].toStdString(), utf8, "fin"});
    const std::wstring wide = commandLineOf<wchar_t>({words[0].toStdWString(), argument.toStdWString(), L"fin"});
    QCOMPARE(QString::fromStdWString(wide), QString::fromStdString(line));
    QCOMPARE(splitAsTheRuntimeDoes(QString::fromStdString(line)), words);
#ifdef Q_OS_WIN
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(wide.c_str(), &count);
    QVERIFY(split);
    QStringList system;
    for (int i = 0; i < count; ++i)
        system << QString::fromWCharArray(split[i]);
    ::LocalFree(split);
    QCOMPARE(system, words);
#endif
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
