// Shell open with a fake opener in place of xdg-open: a script (on Windows
// the test program itself, started as the opener) that writes down its
// arguments, its folder and its process number, then waits for the test's
// go-ahead. No browser is ever started.

#include "platform/shellopen.h"

#include "support/childprocess.h"
#include "support/nodes.h"

#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace salvenda::platform;

namespace {

// Where the stand-in opener writes its record, for the test program started
// as the opener.
constexpr const char* kRecordVariable = "SALVENDA_TEST_RECORD";

// The stand-in opener of the Windows run: its arguments' count, its first
// argument, its folder and its process number in "record" in the folder the
// test names, then a wait for "go" there.
int recordOpen(const std::vector<std::string>& arguments)
{
    const std::filesystem::path base = testsupport::pathOf(qEnvironmentVariable(kRecordVariable).toStdString());
    {
        std::ofstream out(base / "record.tmp", std::ios::binary);
        out << "count=" << arguments.size() << "\n"
            << "arg=" << (arguments.empty() ? std::string() : arguments[0]) << "\n"
            << "pwd=" << testsupport::utf8(std::filesystem::current_path()) << "\n"
            << "pid=" << QCoreApplication::applicationPid() << "\n";
    }
    std::error_code error;
    std::filesystem::rename(base / "record.tmp", base / "record", error);
    for (int waited = 0; waited < 2400 && !std::filesystem::exists(base / "go"); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}

// Whether the process `pid` still runs (and is no zombie).
bool running(const QString& pid)
{
#ifdef Q_OS_WIN
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid.toULong());
    if (!process)
        return false;
    const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
#else
    // A zombie would keep its /proc entry until collected.
    return QFile::exists(QStringLiteral("/proc/") + pid);
#endif
}

}  // namespace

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
#ifdef Q_OS_WIN
    m_opener = QCoreApplication::applicationFilePath();
    return;
#endif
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
#ifdef Q_OS_WIN
    // Windows hands the target to the desktop as the file to open, never as
    // an option: it goes as it is.
    QTest::newRow("leading dash") << "--help"
                                  << "--help" << true;
#else
    QTest::newRow("leading dash is not an option") << "--help"
                                                   << "./--help" << true;
#endif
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

#ifdef Q_OS_WIN
    qputenv(testsupport::kChildVariable, "recordOpen");
    qputenv(kRecordVariable, m_dir.path().toUtf8());
#endif
    const ShellOpenResult result = shellOpen(target.toStdString(), folder.toStdString(), m_opener.toStdString());
#ifdef Q_OS_WIN
    qunsetenv(testsupport::kChildVariable);
    qunsetenv(kRecordVariable);
#endif
    QVERIFY2(result.started, result.error.c_str());
    // The opener waits for "go", so we got here while it still runs.
    QTRY_VERIFY_WITH_TIMEOUT(!record(QStringLiteral("pid")).isEmpty(), 10000);
    QCOMPARE(record(QStringLiteral("count")), QStringLiteral("1"));
    QCOMPARE(record(QStringLiteral("arg")), given);
    if (inFolder)
        QCOMPARE(QDir::fromNativeSeparators(record(QStringLiteral("pwd"))), folder);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("INJECTED"))));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/INJECTED")));

    const QString pid = record(QStringLiteral("pid"));
    QVERIFY(running(pid));
    QFile(m_go).open(QIODevice::WriteOnly);
    QTRY_VERIFY_WITH_TIMEOUT(!running(pid), 10000);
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

SALVENDA_TEST_MAIN_WITH_CHILDREN(tst_ShellOpen, {{"recordOpen", recordOpen}})
#include "tst_shellopen.moc"
