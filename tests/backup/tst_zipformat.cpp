// The fields of the ZIP records that come from the file system: the Unix mode
// composed from an entry's kind and permission bits (what Unix readers give
// back), and the MS-DOS date and time in local time within the field's
// range.

#include "backup/zipformat.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>

using namespace salvenda::backup::zipformat;

class tst_ZipFormat : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unixModeOfAnEntry_data();
    void unixModeOfAnEntry();
    void dosDateAndTime_data();
    void dosDateAndTime();
};

void tst_ZipFormat::initTestCase()
{
    // The DOS fields hold local time: the rows are written for UTC.
    qputenv("TZ", "UTC0");
#ifdef Q_OS_WIN
    _tzset();
#else
    tzset();
#endif
}

void tst_ZipFormat::unixModeOfAnEntry_data()
{
    QTest::addColumn<EntryKind>("kind");
    QTest::addColumn<uint>("permissions");
    QTest::addColumn<uint>("mode");
    QTest::newRow("file") << EntryKind::File << 0644u << 0100644u;
    QTest::newRow("private file") << EntryKind::File << 0600u << 0100600u;
    QTest::newRow("program with set-user bit") << EntryKind::File << 04755u << 0104755u;
    QTest::newRow("folder") << EntryKind::Folder << 0755u << 040755u;
    QTest::newRow("sticky folder") << EntryKind::Folder << 01777u << 041777u;
    QTest::newRow("link") << EntryKind::Link << 0777u << 0120777u;
    QTest::newRow("bits beyond the permissions are dropped") << EntryKind::File << 0170644u << 0100644u;
}

void tst_ZipFormat::unixModeOfAnEntry()
{
    QFETCH(EntryKind, kind);
    QFETCH(uint, permissions);
    QFETCH(uint, mode);
    QCOMPARE(unixMode(kind, permissions), std::uint32_t(mode));
}

void tst_ZipFormat::dosDateAndTime_data()
{
    QTest::addColumn<qint64>("mtime");
    QTest::addColumn<uint>("date");
    QTest::addColumn<uint>("time");
    const uint first = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
    QTest::newRow("the epoch: before 1980") << qint64(0) << first << 0u;
    QTest::newRow("just before 1980") << qint64(315532799) << first << 0u;
    QTest::newRow("1980 begins") << qint64(315532800) << first << 0u;
    QTest::newRow("before 1970") << qint64(-86400) << first << 0u;
    QTest::newRow("a leap day, odd seconds halved") << qint64(951827697) << 10333u << 25692u;
    QTest::newRow("the last second of 2107") << qint64(4354819199) << 65439u << 49021u;
    QTest::newRow("after 2107: the last the field holds") << qint64(4354819200) << 65439u << 49021u;
}

void tst_ZipFormat::dosDateAndTime()
{
    QFETCH(qint64, mtime);
    QFETCH(uint, date);
    QFETCH(uint, time);
    std::uint16_t dosDate = 0;
    std::uint16_t dosTime = 0;
    dosDateTime(mtime, dosDate, dosTime);
    QCOMPARE(uint(dosDate), date);
    QCOMPARE(uint(dosTime), time);
}

QTEST_GUILESS_MAIN(tst_ZipFormat)
#include "tst_zipformat.moc"
