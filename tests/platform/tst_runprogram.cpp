// Another program run and waited for: its output and exit code, a program
// that cannot be started, and the time limit: a program that hangs is
// stopped and told as such, with what it wrote till then, and a program that
// ends is not waited on for what it left running. The program run is the
// tests' stand-in for schtasks, which sleeps when asked to.

#include "platform/runprogram.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

using salvenda::platform::ProgramResult;
using salvenda::platform::runProgram;
using namespace std::chrono_literals;

class tst_RunProgram : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void endsOrIsStopped_data();
    void endsOrIsStopped();
    void whatItLeftRunningIsNotWaitedFor();
};

void tst_RunProgram::cleanup()
{
    qunsetenv("SALVENDA_PRUEBA_DUERME");
    qunsetenv("SALVENDA_PRUEBA_DICE");
    qunsetenv("SALVENDA_PRUEBA_CODIGO");
}

void tst_RunProgram::endsOrIsStopped_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("sleeps");  // seconds
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    // In the system's own form (under Wine, the build's path is on drive Z:).
    const QString fake = QDir::toNativeSeparators(QFileInfo(QStringLiteral(SALVENDA_FAKE_SCHTASKS)).absoluteFilePath());
    QTest::newRow("ends in time") << fake << 0 << 60000 << true << false << 3 << "dicho\n";
    // A short limit against a long sleep: the limit passes whatever the machine's speed.
    QTest::newRow("hangs: stopped at its limit") << fake << 600 << 300 << true << true << -1 << "esperando\n";
    QTest::newRow("cannot be started") << fake + QStringLiteral("-no-existe") << 0 << 60000 << false << false << -1
                                       << "";
}

void tst_RunProgram::endsOrIsStopped()
{
    QFETCH(QString, program);
    QFETCH(int, sleeps);
    QFETCH(int, limitMs);
    QFETCH(bool, started);
    QFETCH(bool, timedOut);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    qputenv("SALVENDA_PRUEBA_DUERME", QByteArray::number(sleeps));
    qputenv("SALVENDA_PRUEBA_DICE", "dicho\n");
    qputenv("SALVENDA_PRUEBA_CODIGO", "3");
    const ProgramResult result = runProgram({program.toStdString()}, std::chrono::milliseconds(limitMs));
    QCOMPARE(result.started, started);
    QCOMPARE(result.timedOut, timedOut);
    QCOMPARE(result.exitCode, exitCode);
    QString said = QString::fromStdString(result.output);
    said.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (timedOut)
        QVERIFY2(output.startsWith(said), qPrintable(said));  // what it wrote before it was stopped, if anything
    else
        QCOMPARE(said, output);
    QCOMPARE(result.error.empty(), started);
}

void tst_RunProgram::whatItLeftRunningIsNotWaitedFor()
{
#ifdef Q_OS_WIN
    QSKIP("a POSIX shell starts the program left running");
#else
    // The sleep holds the output open long after the shell has ended.
    const ProgramResult result = runProgram({"sh", "-c", "sleep 600 & echo hecho; exit 4"}, 60s);
    QVERIFY(result.started);
    QVERIFY(!result.timedOut);
    QCOMPARE(result.exitCode, 4);
    QCOMPARE(result.output, std::string("hecho\n"));
#endif
}

QTEST_GUILESS_MAIN(tst_RunProgram)
#include "tst_runprogram.moc"
