#include "platform/delay.h"

#include <QtTest>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <future>

using namespace salvenda::platform;
using namespace std::chrono;

namespace {

// CPU time this process has used so far, user and system together.
microseconds cpuTime()
{
#ifdef _WIN32
    FILETIME created {}, ended {}, kernel {}, user {};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user);
    // 100 ns steps.
    const auto of = [](const FILETIME& t) {
        return microseconds(((static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10);
    };
    return of(user) + of(kernel);
#else
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto of = [](const timeval& t) { return seconds(t.tv_sec) + microseconds(t.tv_usec); };
    return of(usage.ru_utime) + of(usage.ru_stime);
#endif
}

}  // namespace

class tst_Delay : public QObject {
    Q_OBJECT
private slots:
    void waitsAtLeastAndIdles_data();
    void waitsAtLeastAndIdles();
    void cancelEndsLongWait();
    void cancelledBeforeStart();
};

void tst_Delay::waitsAtLeastAndIdles_data()
{
    QTest::addColumn<bool>("cancellable");
    QTest::addColumn<int>("ms");
    QTest::newRow("plain, none") << false << 0;
    QTest::newRow("plain, one") << false << 1;
    QTest::newRow("plain, 400") << false << 400;
    QTest::newRow("cancellable, none") << true << 0;
    QTest::newRow("cancellable, 400") << true << 400;
}

// The wait lasts at least the time asked and, while it lasts, the process
// uses next to no processor time (a busy wait would use about as much CPU
// time as wall time).
void tst_Delay::waitsAtLeastAndIdles()
{
    QFETCH(bool, cancellable);
    QFETCH(int, ms);
    DelayCancel cancel;
    const auto cpuBefore = cpuTime();
    const auto start = steady_clock::now();
    bool whole = true;
    if (cancellable)
        whole = Delay(static_cast<std::uint32_t>(ms), cancel);
    else
        Delay(static_cast<std::uint32_t>(ms));
    const auto waited = steady_clock::now() - start;
    const auto cpu = cpuTime() - cpuBefore;

    QVERIFY(whole);
    QVERIFY2(waited >= milliseconds(ms), qPrintable(QString::number(duration_cast<microseconds>(waited).count())));
    if (ms >= 100)
        QVERIFY2(cpu < duration_cast<microseconds>(waited) / 10,
                 qPrintable(QStringLiteral("%1 us of CPU in %2 us")
                                .arg(cpu.count())
                                .arg(duration_cast<microseconds>(waited).count())));
}

void tst_Delay::cancelEndsLongWait()
{
    DelayCancel cancel;
    const auto cpuBefore = cpuTime();
    auto wait = std::async(std::launch::async, [&] { return Delay(900000, cancel); });  // fifteen minutes
    QVERIFY(wait.wait_for(milliseconds(200)) == std::future_status::timeout);
    QVERIFY(!cancel.cancelled());
    cancel.cancel();
    QVERIFY2(wait.wait_for(seconds(10)) == std::future_status::ready, "the cancelled wait did not end");
    QVERIFY(!wait.get());
    QVERIFY(cpuTime() - cpuBefore < milliseconds(100));
}

void tst_Delay::cancelledBeforeStart()
{
    DelayCancel cancel;
    cancel.cancel();
    QVERIFY(!Delay(900000, cancel));  // returns at once: the test would time out otherwise
    cancel.reset();
    QVERIFY(!cancel.cancelled());
    QVERIFY(Delay(10, cancel));
}

QTEST_GUILESS_MAIN(tst_Delay)
#include "tst_delay.moc"
