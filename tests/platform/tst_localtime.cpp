// What platform/localtime.h promises: a moment in the calendar of the time
// zone the system is set to, summer time included, before 1970 too, and a
// plain "no" for a moment the system cannot place.

#include "platform/localtime.h"

#include <QtTest>

#include <ctime>
#include <limits>

using salvenda::platform::CalendarTime;

namespace {

// Makes `zone` (a TZ value) the time zone of this process.
void useZone(const char* zone)
{
    qputenv("TZ", zone);
#ifdef Q_OS_WIN
    _tzset();
#else
    tzset();
#endif
}

QString text(const CalendarTime& t)
{
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

class tst_LocalTime : public QObject {
    Q_OBJECT
private slots:
    void cleanupTestCase();
    void momentInTheZone_data();
    void momentInTheZone();
    void momentOutOfReach();

private:
    QByteArray m_zone = qgetenv("TZ");
    bool m_hadZone = qEnvironmentVariableIsSet("TZ");
};

void tst_LocalTime::cleanupTestCase()
{
    if (m_hadZone)
        useZone(m_zone.constData());
    else
        qunsetenv("TZ");
}

void tst_LocalTime::momentInTheZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("local");
    QTest::newRow("the epoch in UTC") << QByteArray("UTC0") << qint64(0) << "1970-01-01 00:00:00";
    QTest::newRow("before the epoch") << QByteArray("UTC0") << qint64(-1) << "1969-12-31 23:59:59";
    QTest::newRow("1950, an hour ahead") << QByteArray("XYZ-1") << qint64(-631152000) << "1950-01-01 01:00:00";
    QTest::newRow("a leap day four centuries back")
        << QByteArray("UTC0") << qint64(-11670953104) << "1600-02-29 12:34:56";
    QTest::newRow("a leap day") << QByteArray("UTC0") << qint64(951827696) << "2000-02-29 12:34:56";
    QTest::newRow("two hours ahead") << QByteArray("XYZ-2") << qint64(951827696) << "2000-02-29 14:34:56";
    QTest::newRow("three hours behind, the day before") << QByteArray("XYZ3") << qint64(0) << "1969-12-31 21:00:00";
#ifndef Q_OS_WIN
    // Summer-time rules in the POSIX form: Central Europe.
    QTest::newRow("winter in Madrid") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1609502400)
                                      << "2021-01-01 13:00:00";
    QTest::newRow("summer in Madrid") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1625140800)
                                      << "2021-07-01 14:00:00";
#endif
}

void tst_LocalTime::momentInTheZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, seconds);
    QFETCH(QString, local);
    useZone(zone.constData());
    CalendarTime time;
    QVERIFY(salvenda::platform::localCalendarTime(seconds, time));
    QCOMPARE(text(time), local);
}

void tst_LocalTime::momentOutOfReach()
{
    useZone("UTC0");
    CalendarTime time;
    QVERIFY(!salvenda::platform::localCalendarTime(std::numeric_limits<std::int64_t>::max(), time));
    QVERIFY(!salvenda::platform::localCalendarTime(std::numeric_limits<std::int64_t>::min(), time));
}

QTEST_GUILESS_MAIN(tst_LocalTime)
#include "tst_localtime.moc"
