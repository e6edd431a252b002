// The system's notifications against a notification service of the test's
// own (python3-dbusmock) on a private session bus: what the desktop is
// given, and how a missing bus or service is told.

#include "platform/notify.h"
#include "support/notifybus.h"

#include <QtTest>

using namespace salvenda::platform;

class tst_Notify : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shownAsGiven_data();
    void shownAsGiven();
    void failureTold_data();
    void failureTold();

private:
    QTemporaryDir m_dir;
    NotificationBus m_bus;
};

void tst_Notify::initTestCase()
{
    QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString()));
    const QString why = m_bus.start(m_dir.path());
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
}

void tst_Notify::shownAsGiven_data()
{
    QTest::addColumn<bool>("critical");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::newRow("critical") << true << QStringLiteral("Respaldo con problemas: 2 carpetas no se empaquetaron")
                              << QStringLiteral("/home/ana/Fotos: no existe\n/home/ana/Música: sin permiso");
    QTest::newRow("normal") << false << QStringLiteral("Conecte el disco de respaldo: /media/ana/Respaldo")
                            << QStringLiteral("Nada se respaldó hoy.");
}

void tst_Notify::shownAsGiven()
{
    QFETCH(bool, critical);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    const qsizetype before = m_bus.notifies().size();

    SystemNotifier::Options options;
    options.busAddress = m_bus.address().toStdString();
    Notification notification;
    notification.summary = summary.toStdString();
    notification.body = body.toStdString();
    notification.urgency = critical ? Notification::Urgency::Critical : Notification::Urgency::Normal;
    const NotifyResult result = SystemNotifier(options).show(notification);
    QVERIFY2(result.shown(), result.detail.c_str());
    QVERIFY(!result.actionsOffered);  // the template's service offers no buttons

    const QStringList calls = m_bus.notifies();
    QCOMPARE(calls.size(), before + 1);
    const QString call = calls.last();
    QVERIFY2(call.startsWith(QStringLiteral("\"salvenda\" 0 \"\" \"%1\" \"%2\" [] ").arg(summary, body)),
             qPrintable(call));
    QVERIFY2(call.contains(QStringLiteral("{\"urgency\": %1}").arg(critical ? 2 : 1)), qPrintable(call));
}

void tst_Notify::failureTold_data()
{
    QTest::addColumn<bool>("busThere");
    QTest::addColumn<int>("failure");
    QTest::newRow("no session bus named") << false << int(NotifyResult::Failure::NoBus);
    QTest::newRow("no bus") << false << int(NotifyResult::Failure::NoBus);
    QTest::newRow("a bus without a notification service") << true << int(NotifyResult::Failure::NoDaemon);
}

void tst_Notify::failureTold()
{
    QFETCH(bool, busThere);
    QFETCH(int, failure);
    SystemNotifier::Options options;
    options.replyTimeoutMs = 20000;
    QProcess emptyBus;
    if (busThere) {
        // A second bus of our own, with nobody on it and nothing started
        // on demand.
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString config = privateBusConfig(m_dir.path(), QStringLiteral("empty-bus"));
        QVERIFY(!config.isEmpty());
        emptyBus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        QVERIFY(emptyBus.waitForStarted());
        QVERIFY2(emptyBus.waitForReadyRead(10000), emptyBus.readAllStandardError().constData());
        options.busAddress = QString::fromUtf8(emptyBus.readLine()).trimmed().toStdString();
    } else if (QByteArray(QTest::currentDataTag()) == "no bus") {
        options.busAddress = "unix:path=" + m_dir.filePath(QStringLiteral("no-such-bus")).toStdString();
    } else {
        // Neither the session's address nor a user bus in the runtime folder:
        // no bus is started on the fly either.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());
    }
    const NotifyResult result = SystemNotifier(options).show({"Respaldo con problemas", "", {}, {}, {}});
    QCOMPARE(int(result.failure), failure);
    QVERIFY(!result.detail.empty());
    if (busThere) {
        emptyBus.terminate();
        emptyBus.waitForFinished(5000);
    }
}

QTEST_GUILESS_MAIN(tst_Notify)
#include "tst_notify.moc"
