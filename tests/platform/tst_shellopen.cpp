// Shell open with a fake opener in place of xdg-open: a script that writes
// down its arguments, its folder and its process number, then waits for the
// test's go-ahead. No browser is ever started.

#include "platform/shellopen.h"

#include <QtTest>

using namespace salvenda::platform;

class tst_ShellOpen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void opensWithoutWaiting_data();
    void opensWithoutWaiting();
    void missingOpener();

private:
    QString record(const QString& line) const;
    QTemporaryDir m_dir;
    QString m_opener;
    QString m_record;
    QString m_go;
};

void tst_ShellOpen::initTestCase()
{
    QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString()));
    m_opener = m_dir.filePath(QStringLiteral("fake-opener"));
    QFile script(m_opener);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n"
                 "record=\"$(dirname \"$0\")/record\"\n"
                 "{ printf 'count=%s\\n' \"$#\"; printf 'arg=%s\\n' \"$1\"; printf 'pwd=%s\\n' \"$(pwd)\";\n"
                 "  printf 'pid=%s\\n' \"$$\"; } > \"$record.tmp\"\n"
                 "mv \"$record.tmp\" \"$record\"\n"
                 "while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.05; done\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void tst_ShellOpen::init()
{
    m_record = m_dir.filePath(QStringLiteral("record"));
    m_go = m_dir.filePath(QStringLiteral("go"));
    QFile::remove(m_record);
    QFile::remove(m_go);
}

QString tst_ShellOpen::record(const QString& key) const
{
    QFile file(m_record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return {};
}

void tst_ShellOpen::opensWithoutWaiting_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("given");  // what the opener must receive
    QTest::addColumn<bool>("inFolder");

    QTest::newRow("web address") << "https://example.org/salvenda?a=1&b=2"
                                 << "https://example.org/salvenda?a=1&b=2" << false;
    QTest::newRow("shell characters stay one argument")
        << "/tmp/a b; touch INJECTED $(touch INJECTED) `touch INJECTED` 'q' \"d\" % & |"
        << "/tmp/a b; touch INJECTED $(touch INJECTED) `touch INJECTED` 'q' \"d\" % & |" << true;
    QTest::newRow("accents") << QStringLiteral("/tmp/respaldo año ñandú.bat")
                             << QStringLiteral("/tmp/respaldo año ñandú.bat") << true;
    QTest::newRow("leading dash is not an option") << "--help"
                                                   << "./--help" << true;
}

// The call returns while the opener still runs, the target reaches it as
// exactly one argument in the given folder, and once the opener ends nothing
// of it is left behind (no zombie).
void tst_ShellOpen::opensWithoutWaiting()
{
    QFETCH(QString, target);
    QFETCH(QString, given);
    QFETCH(bool, inFolder);
    const QString folder = inFolder ? m_dir.filePath(QStringLiteral("work folder")) : QString();
    if (inFolder)
        QVERIFY(QDir().mkpath(folder));

    const ShellOpenResult result = shellOpen(target.toStdString(), folder.toStdString(), m_opener.toStdString());
    QVERIFY2(result.started, result.error.c_str());
    // The opener waits for "go", so we got here while it still runs.
    QTRY_VERIFY_WITH_TIMEOUT(!record(QStringLiteral("pid")).isEmpty(), 10000);
    QCOMPARE(record(QStringLiteral("count")), QStringLiteral("1"));
    QCOMPARE(record(QStringLiteral("arg")), given);
    if (inFolder)
        QCOMPARE(record(QStringLiteral("pwd")), folder);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("INJECTED"))));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/INJECTED")));

    const QString process = QStringLiteral("/proc/") + record(QStringLiteral("pid"));
    QVERIFY(QFile::exists(process));
    QFile(m_go).open(QIODevice::WriteOnly);
    // A zombie would keep its /proc entry until collected.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(process), 10000);
}

void tst_ShellOpen::missingOpener()
{
    const std::string missing = m_dir.filePath(QStringLiteral("no-such-opener")).toStdString();
    const ShellOpenResult result = shellOpen("https://example.org/", {}, missing);
    QVERIFY(!result.started);
    QVERIFY2(result.error.find(missing) != std::string::npos, result.error.c_str());

    const ShellOpenResult badFolder = shellOpen(
        "https://example.org/", m_dir.filePath(QStringLiteral("no-such-folder")).toStdString(), m_opener.toStdString());
    QVERIFY(!badFolder.started);
    QVERIFY(!badFolder.error.empty());
}

QTEST_GUILESS_MAIN(tst_ShellOpen)
#include "tst_shellopen.moc"
