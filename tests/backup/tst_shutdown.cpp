// The power-off request: which flags ask the system, and what its answer gives.

#include "backup/shutdown.h"

#include "support/fakepoweroff.h"

#include <QtTest>

using namespace salvenda::backup;
using testsupport::FakePowerOff;

// Both columns of the answer matter to these cases: how often the system was asked, and what came
// back. A false result alone would not tell a refusal by the system from a flag that was turned
// down.
class tst_Shutdown : public QObject {
    Q_OBJECT
private slots:
    void flags_data();
    void flags();
};

void tst_Shutdown::flags_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("systemSaysYes");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("result");

    QTest::newRow("power-off accepted") << int(kShutdownPowerOff) << true << 1 << true;
    QTest::newRow("power-off refused") << int(kShutdownPowerOff) << false << 1 << false;
    QTest::newRow("shut-down") << int(kShutdownHalt) << true << 1 << true;
    // The values of the Windows call, so that a Windows build passes them on.
    QTest::newRow("EWX_POWEROFF's value") << 8 << true << 1 << true;
    QTest::newRow("EWX_SHUTDOWN's value") << 1 << true << 1 << true;
    // The fake would say yes here, yet no request may reach it: the values 0 and 2 must be turned
    // down before the system is asked.
    QTest::newRow("log-off is not offered") << 0 << true << 0 << false;
    QTest::newRow("reboot is not offered") << 2 << true << 0 << false;
}

void tst_Shutdown::flags()
{
    QFETCH(int, flags);
    QFETCH(bool, systemSaysYes);
    QFETCH(int, requests);
    QFETCH(bool, result);
    FakePowerOff powerOff(systemSaysYes);
    std::string detail;
    QCOMPARE(ShutDownWindows(static_cast<std::uint16_t>(flags), powerOff, &detail), result);
    QCOMPARE(powerOff.requests(), requests);
    // The detail text goes with the answer: empty after a success, filled after a failure of
    // either kind.
    QCOMPARE(detail.empty(), result);
}

QTEST_GUILESS_MAIN(tst_Shutdown)
#include "tst_shutdown.moc"
