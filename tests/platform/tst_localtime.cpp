// What platform/localtime.h promises: a moment in the calendar of the time
// zone the system is set to, summer time included, before 1970 too, and a
// plain "no" for a moment the system cannot place. On Windows the zone is
// the system's own setting, whatever a TZ variable says.

#include "platform/localtime.h"
#ifdef _WIN32
#include "platform/win32/localzone.h"
#endif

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

#ifdef Q_OS_WIN
// The Windows description of a zone written the POSIX way (hours behind UTC,
// "CET-1CEST,M3.5.0,M10.5.0/3" for Central Europe's rules).
TIME_ZONE_INFORMATION windowsZone(const QByteArray& zone)
{
    TIME_ZONE_INFORMATION info {};
    const QByteArray offset = zone.mid(3).split(',').first();
    info.Bias = QString::fromLatin1(offset).remove(QStringLiteral("CEST")).toInt() * 60;
    if (zone.contains(',')) {
        // The last Sunday of March at 02:00 to the last Sunday of October at 03:00.
        info.DaylightDate.wMonth = 3;
        info.DaylightDate.wDay = 5;
        info.DaylightDate.wHour = 2;
        info.DaylightBias = -60;
        info.StandardDate.wMonth = 10;
        info.StandardDate.wDay = 5;
        info.StandardDate.wHour = 3;
    }
    return info;
}
#endif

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
    void tzVariableIsNotBelieved_data();
    void tzVariableIsNotBelieved();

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
    // Summer-time rules: Central Europe.
    QTest::newRow("winter in Madrid") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1609502400)
                                      << "2021-01-01 13:00:00";
    QTest::newRow("summer in Madrid") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1625140800)
                                      << "2021-07-01 14:00:00";
}

void tst_LocalTime::momentInTheZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, seconds);
    QFETCH(QString, local);
    CalendarTime time;
#ifdef Q_OS_WIN
    // The system's zone is the machine's setting: the conversion is given the zone.
    QVERIFY(salvenda::platform::win32::calendarTimeIn(windowsZone(zone), seconds, time));
#else
    useZone(zone.constData());
    QVERIFY(salvenda::platform::localCalendarTime(seconds, time));
#endif
    QCOMPARE(text(time), local);
}

void tst_LocalTime::momentOutOfReach()
{
    useZone("UTC0");
    CalendarTime time;
    QVERIFY(!salvenda::platform::localCalendarTime(std::numeric_limits<std::int64_t>::max(), time));
    QVERIFY(!salvenda::platform::localCalendarTime(std::numeric_limits<std::int64_t>::min(), time));
}

// Git Bash, Cygwin and Wine set TZ in the Unix form, which the C runtime
// misreads (often as UTC): the local time stays the system's.
void tst_LocalTime::tzVariableIsNotBelieved_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("a zone's name") << QByteArray("Europe/Madrid");
    QTest::newRow("POSIX rules, an hour ahead") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3");
    QTest::newRow("nine hours ahead") << QByteArray("JST-9");
    QTest::newRow("five hours behind") << QByteArray("EST5EDT");
}

void tst_LocalTime::tzVariableIsNotBelieved()
{
#ifndef Q_OS_WIN
    QSKIP("TZ is how a POSIX system is told its zone");
#else
    QFETCH(QByteArray, zone);
    useZone(zone.constData());
    // Now, in whole seconds, as the system's own conversion places it.
    FILETIME now {};
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = ((std::uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime) / 10000000) * 10000000;
    now.dwLowDateTime = static_cast<DWORD>(ticks);
    now.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    FILETIME localNow {};
    SYSTEMTIME expected {};
    QVERIFY(::FileTimeToLocalFileTime(&now, &localNow) && ::FileTimeToSystemTime(&localNow, &expected));
    CalendarTime time;
    QVERIFY(salvenda::platform::localCalendarTime(std::int64_t(ticks / 10000000) - 11644473600, time));
    CalendarTime system;
    system.year = expected.wYear;
    system.month = expected.wMonth;
    system.day = expected.wDay;
    system.hour = expected.wHour;
    system.minute = expected.wMinute;
    system.second = expected.wSecond;
    QCOMPARE(text(time), text(system));
#endif
}

QTEST_GUILESS_MAIN(tst_LocalTime)
#include "tst_localtime.moc"
