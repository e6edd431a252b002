// The whole run's time left as the progress line shows it: the raw figure
// from the run's bytes and packing time, and how the shown figure follows
// it, on a clock the test sets.

#include "frontend/timeleft.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

using salvenda::backup::RunBytes;
using salvenda::frontend::TimeLeft;

namespace {

enum class Rule {
    Follows,  // the raw figure as it is (nothing in the first second or without one)
    Limited,  // after five seconds, a third a second at most towards the raw figure
};

TimeLeft::Clock::time_point at(double seconds)
{
    return TimeLeft::Clock::time_point {} + std::chrono::hours(1)
           + std::chrono::duration_cast<TimeLeft::Clock::duration>(std::chrono::duration<double>(seconds));
}

// A figure a second from `from` to `to`, `step` seconds apart; `raw(t)` for each.
void countdown(QList<double>& times, QList<double>& raws, double from, double to, double step, double (*raw)(double))
{
    for (double t = from; t < to + step / 2; t += step) {
        times << t;
        raws << raw(t);
    }
}

}  // namespace

Q_DECLARE_METATYPE(Rule)

class tst_TimeLeft : public QObject {
    Q_OBJECT
private slots:
    void rawFigureIsBytesLeftOverRunSpeed_data();
    void rawFigureIsBytesLeftOverRunSpeed();
    void shownFigure_data();
    void shownFigure();
    void text();
};

void tst_TimeLeft::rawFigureIsBytesLeftOverRunSpeed_data()
{
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("left");  // negative: none
    QTest::newRow("a tenth in 10 s") << quint64(100) << quint64(1000) << 10.0 << 90.0;
    QTest::newRow("half in 30 s") << quint64(5000) << quint64(10000) << 30.0 << 30.0;
    QTest::newRow("nothing packed yet") << quint64(0) << quint64(1000) << 3.0 << -1.0;
    QTest::newRow("no packing time yet") << quint64(10) << quint64(1000) << 0.0 << -1.0;
    QTest::newRow("all packed") << quint64(1000) << quint64(1000) << 8.0 << -1.0;
}

void tst_TimeLeft::rawFigureIsBytesLeftOverRunSpeed()
{
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(double, seconds);
    QFETCH(double, left);
    const std::optional<double> raw = salvenda::frontend::rawSecondsLeft(RunBytes {done, total, seconds});
    QCOMPARE(raw.has_value(), left >= 0);
    if (raw)
        QCOMPARE(*raw, left);
}

void tst_TimeLeft::shownFigure_data()
{
    QTest::addColumn<QList<double>>("times");  // seconds since the first figure
    QTest::addColumn<QList<double>>("raws");  // negative: no figure
    QTest::addColumn<Rule>("rule");

    QList<double> times, raws;
    countdown(times, raws, 0, 20, 1, [](double t) { return 100 - t; });
    QTest::newRow("steady countdown") << times << raws << Rule::Follows;

    times = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5};
    raws = {40, 400, 30, 900, 5, 60, 1200, 2, 300, 45};
    QTest::newRow("first five seconds: the raw figure") << times << raws << Rule::Follows;

    times = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    raws = {-1, -1, -1, 50, 49, -1, 47, 46, 45};
    QTest::newRow("no speed yet, then one lost for a moment") << times << raws << Rule::Follows;

    times.clear();
    raws.clear();
    countdown(times, raws, 0, 40, 1, [](double t) { return t < 6 ? 60 - t : 600 - t; });
    QTest::newRow("tenfold up after five seconds") << times << raws << Rule::Limited;

    times.clear();
    raws.clear();
    countdown(times, raws, 0, 40, 1, [](double t) { return t < 6 ? 600 - t : 60 - t; });
    QTest::newRow("tenfold down after five seconds") << times << raws << Rule::Limited;

    times.clear();
    raws.clear();
    countdown(times, raws, 0, 30, 0.25, [](double t) { return t < 6 ? 60 - t : 600 - t; });
    QTest::newRow("tenfold up, four figures a second") << times << raws << Rule::Limited;

    times.clear();
    raws.clear();
    countdown(times, raws, 0, 30, 0.25, [](double t) { return t < 6 ? 600 - t : 60 - t; });
    QTest::newRow("tenfold down, four figures a second") << times << raws << Rule::Limited;
}

void tst_TimeLeft::shownFigure()
{
    QFETCH(QList<double>, times);
    QFETCH(QList<double>, raws);
    QFETCH(Rule, rule);

    TimeLeft timeLeft;
    QList<std::optional<long long>> shown;
    for (qsizetype i = 0; i < times.size(); ++i)
        shown << timeLeft.shown(at(times[i]), raws[i] < 0 ? std::nullopt : std::optional<double>(raws[i]));

    for (qsizetype i = 0; i < times.size(); ++i) {
        const QByteArray where = "at " + QByteArray::number(times[i]) + " s";
        if (times[i] < 1 || raws[i] < 0) {
            QVERIFY2(!shown[i], where);
        } else if (rule == Rule::Follows || times[i] < 5) {
            QVERIFY2(shown[i], where);
            QCOMPARE(*shown[i], std::llround(raws[i]));
        }
    }
    if (rule == Rule::Follows)
        return;

    // From one second to the next: at most a third of the figure expected
    // (the one shown a second before, less that second) away from it, and
    // towards the raw figure. The slack is the rounding of whole seconds.
    const double slack = 1.5;
    for (qsizetype i = 0; i < times.size(); ++i) {
        for (qsizetype j = i + 1; j < times.size() && times[j] <= times[i] + 1.001; ++j) {
            if (times[j] < times[i] + 0.999 || times[i] < 5 || !shown[i] || !shown[j])
                continue;
            const QByteArray where = "from " + QByteArray::number(times[i]) + " s to " + QByteArray::number(times[j])
                                     + " s: " + QByteArray::number(*shown[i]) + " to " + QByteArray::number(*shown[j])
                                     + ", raw " + QByteArray::number(raws[j]);
            const double expected = double(*shown[i]) - 1;
            QVERIFY2(*shown[j] <= expected * 4 / 3 + slack, where);
            QVERIFY2(*shown[j] >= expected * 2 / 3 - slack, where);
            // Raw figures beyond reach all that second: it moves the whole third.
            const auto during = [&](auto beyond) {
                return std::all_of(raws.begin() + i + 1, raws.begin() + j + 1, beyond);
            };
            if (during([&](double raw) { return raw > expected * 4 / 3 + slack; }))
                QVERIFY2(*shown[j] >= expected * 4 / 3 - slack, where);
            if (during([&](double raw) { return raw < expected * 2 / 3 - slack; }))
                QVERIFY2(*shown[j] <= expected * 2 / 3 + slack, where);
        }
    }
    // In the end it comes back to the raw figure.
    QVERIFY(shown.back());
    QCOMPARE(*shown.back(), std::llround(raws.back()));
}

void tst_TimeLeft::text()
{
    QCOMPARE(salvenda::frontend::timeLeftText(0), std::string(" · quedan 0:00"));
    QCOMPARE(salvenda::frontend::timeLeftText(65), std::string(" · quedan 1:05"));
    QCOMPARE(salvenda::frontend::timeLeftText(3725), std::string(" · quedan 62:05"));
}

QTEST_GUILESS_MAIN(tst_TimeLeft)
#include "tst_timeleft.moc"
