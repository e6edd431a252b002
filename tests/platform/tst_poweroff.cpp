// The real power-off client against a fake logind on a private bus. Nothing
// here can switch the machine off: the bus is our own dbus-daemon, the
// logind on it is tests/platform/fakelogin1, and the fallback command is a
// shell line that only writes a mark into a file.

#include "platform/poweroff.h"

#include "support/notifybus.h"

#include <QtTest>

using namespace salvenda::platform;

class tst_PowerOff : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void answerFromLogind_data();
    void answerFromLogind();
    void fallbackOnlyWithoutLogind_data();
    void fallbackOnlyWithoutLogind();

private:
    SystemPowerOff::Options options(int fallbackStatus) const;
    bool startFakeLogind(const QString& mode);
    QString readFile(const QString& path) const;

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_logind;
    QString m_address;
    QString m_record;
    QString m_fallbackMark;
};

void tst_PowerOff::initTestCase()
{
    QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString()));
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        QSKIP("dbus-daemon is not installed (package dbus-daemon)");

    // A bus of our own with the rules of a session bus: anyone may own any name.
    const QString config = privateBusConfig(m_dir.path(), QStringLiteral("bus"));
    QVERIFY(!config.isEmpty());

    m_bus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                         QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    QVERIFY2(m_bus.waitForStarted(), qPrintable(m_bus.errorString()));
    QVERIFY2(m_bus.waitForReadyRead(10000), m_bus.readAllStandardError().constData());
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QVERIFY(m_address.startsWith(QLatin1String("unix:")));
    // The client's default is the system bus: make ours the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
}

void tst_PowerOff::cleanupTestCase()
{
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }
}

void tst_PowerOff::init()
{
    m_record = m_dir.filePath(QStringLiteral("record-%1").arg(QTest::currentDataTag()));
    m_fallbackMark = m_dir.filePath(QStringLiteral("fallback-%1").arg(QTest::currentDataTag()));
}

void tst_PowerOff::cleanup()
{
    if (m_logind.state() != QProcess::NotRunning) {
        m_logind.kill();
        m_logind.waitForFinished(5000);
    }
}

SystemPowerOff::Options tst_PowerOff::options(int fallbackStatus) const
{
    SystemPowerOff::Options result;  // the system bus, that is ours
    // Never the real systemctl: a line that only leaves a mark.
    result.fallbackCommand = {"/bin/sh", "-c", "echo ran >> \"$1\"; exit " + std::to_string(fallbackStatus),
                              "fake-systemctl", m_fallbackMark.toStdString()};
    result.replyTimeoutMs = 20000;
    return result;
}

bool tst_PowerOff::startFakeLogind(const QString& mode)
{
    m_logind.start(QStringLiteral(SALVENDA_FAKE_LOGIN1), {m_address, mode, m_record});
    if (!m_logind.waitForStarted() || !m_logind.waitForReadyRead(10000))
        return false;
    return m_logind.readLine().trimmed() == "ready";
}

QString tst_PowerOff::readFile(const QString& path) const
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void tst_PowerOff::answerFromLogind_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accepted") << "accept" << true;
    QTest::newRow("refused") << "refuse" << false;
}

// logind is asked, interactively, and its answer is the answer: the fallback
// is not run, not even after a refusal.
void tst_PowerOff::answerFromLogind()
{
    QFETCH(QString, mode);
    QFETCH(bool, accepted);
    QVERIFY2(startFakeLogind(mode), m_logind.readAllStandardError().constData());

    SystemPowerOff powerOff(options(0));
    const PowerOffAnswer answer = powerOff.requestPowerOff();

    QCOMPARE(answer.accepted, accepted);
    QCOMPARE(answer.route, PowerOffAnswer::Route::System);
    if (!accepted)
        QVERIFY2(answer.detail.find("AccessDenied") != std::string::npos, answer.detail.c_str());
    QCOMPARE(readFile(m_record), QStringLiteral("PowerOff interactive=1 allow-interactive-authorization=1\n"));
    QVERIFY2(!QFile::exists(m_fallbackMark), "the fallback ran although logind answered");
}

void tst_PowerOff::fallbackOnlyWithoutLogind_data()
{
    QTest::addColumn<bool>("busReachable");
    QTest::addColumn<int>("fallbackStatus");
    QTest::newRow("no logind on the bus, fallback succeeds") << true << 0;
    QTest::newRow("no logind on the bus, fallback fails") << true << 1;
    QTest::newRow("no bus at all") << false << 0;
}

void tst_PowerOff::fallbackOnlyWithoutLogind()
{
    QFETCH(bool, busReachable);
    QFETCH(int, fallbackStatus);

    SystemPowerOff::Options settings = options(fallbackStatus);
    if (!busReachable)
        settings.busAddress = "unix:path=" + m_dir.filePath(QStringLiteral("no-such-bus")).toStdString();
    SystemPowerOff powerOff(settings);
    const PowerOffAnswer answer = powerOff.requestPowerOff();

    QCOMPARE(answer.route, PowerOffAnswer::Route::Fallback);
    QCOMPARE(answer.accepted, fallbackStatus == 0);
    QCOMPARE(readFile(m_fallbackMark), QStringLiteral("ran\n"));
    if (!answer.accepted)
        QVERIFY2(answer.detail.find("status 1") != std::string::npos, answer.detail.c_str());

    // Without a fallback nothing is run and the failure is told.
    settings.fallbackCommand.clear();
    const PowerOffAnswer without = SystemPowerOff(settings).requestPowerOff();
    QVERIFY(!without.accepted);
    QCOMPARE(without.route, PowerOffAnswer::Route::None);
    QVERIFY(!without.detail.empty());
}

QTEST_GUILESS_MAIN(tst_PowerOff)
#include "tst_poweroff.moc"
