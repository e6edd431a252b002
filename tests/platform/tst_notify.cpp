// The system's notifications against a notification service of the test's
// own (python3-dbusmock) on a private session bus: what the desktop is
// given, and how a missing bus or service is told.

#include "platform/notify.h"
#include "support/childprocess.h"
#include "support/notifybus.h"

#include <QtTest>

#include <fstream>

using namespace salvenda::platform;

namespace {

// The listener as the console program runs it, with the session bus of the
// environment; once it has ended it leaves a file named after the last
// argument of the button's command, with ".fin" added.
int listen(const std::vector<std::string>& arguments)
{
    const std::optional<Notification> notification = notificationFromArguments(arguments);
    if (!notification)
        return 2;
    const int code = listenForAction(*notification, {});
    std::ofstream(notification->actionCommand.back() + ".fin") << code << "\n";
    return code;
}

// Waits up to twenty seconds for `path` to be there.
bool appears(const QString& path)
{
    for (int tenth = 0; tenth < 200 && !QFileInfo::exists(path); ++tenth)
        QThread::msleep(100);
    return QFileInfo::exists(path);
}

}  // namespace

class tst_Notify : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shownAsGiven_data();
    void shownAsGiven();
    void buttonHeardByTheListener_data();
    void buttonHeardByTheListener();
    void failureTold_data();
    void failureTold();

private:
    QTemporaryDir m_dir;
    NotificationBus m_bus;
    NotificationBus m_buttonBus;  // a service that offers buttons
};

void tst_Notify::initTestCase()
{
    QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString()));
    const QString why = m_bus.start(m_dir.path());
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QDir(m_dir.path()).mkdir(QStringLiteral("buttons"));
    const QString buttonsWhy =
        m_buttonBus.start(m_dir.filePath(QStringLiteral("buttons")), QStringLiteral("actions body"));
    QVERIFY2(buttonsWhy.isEmpty(), qPrintable(buttonsWhy));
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

// A notification with a button outlives the program that showed it: the
// listener it starts shows it with the button, starts the button's command
// when it is pressed (or the notification clicked), and ends then or when
// the notification is closed. Without a listener there is no button.
void tst_Notify::buttonHeardByTheListener_data()
{
    QTest::addColumn<QString>("answer");  // the key pressed; empty: closed; "-": no listener
    QTest::addColumn<bool>("started");
    QTest::newRow("button pressed") << QStringLiteral("informe") << true;
    QTest::newRow("notification clicked") << QStringLiteral("default") << true;
    QTest::newRow("closed") << QString() << false;
    QTest::newRow("no listener") << QStringLiteral("-") << false;
}

void tst_Notify::buttonHeardByTheListener()
{
    QFETCH(QString, answer);
    QFETCH(bool, started);
    const bool listener = answer != QLatin1String("-");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_buttonBus.address().toUtf8());
    const QString marker = m_dir.filePath(QStringLiteral("pulsado-%1").arg(QTest::currentDataTag()));

    SystemNotifier::Options options;
    if (listener)
        options.listener = {QCoreApplication::applicationFilePath().toStdString(), "--child", "listen"};
    Notification notification;
    notification.summary = "Respaldo con problemas: 1 carpeta no se empaquetó";
    notification.body = "/home/ana/Fotos: no existe";
    notification.urgency = Notification::Urgency::Critical;
    notification.actionLabel = "Ver informe";
    notification.actionCommand = {QStandardPaths::findExecutable(QStringLiteral("touch")).toStdString(),
                                  marker.toStdString()};
    const NotifyResult result = SystemNotifier(options).show(notification);
    QVERIFY2(result.shown(), result.detail.c_str());
    QVERIFY(result.actionsOffered);

    const QStringList calls = m_buttonBus.notifies();
    QVERIFY(!calls.isEmpty());
    const QString buttons = listener ? QStringLiteral("[\"default\", \"Ver informe\", \"informe\", \"Ver informe\"]")
                                     : QStringLiteral("[]");
    QVERIFY2(calls.last().contains(QStringLiteral("\" ") + buttons + QStringLiteral(" {\"urgency\": 2}")),
             qPrintable(calls.last()));
    if (!listener)
        return;

    // The service numbers its notifications from 1 on.
    const uint id = uint(calls.size());
    QVERIFY(answer.isEmpty() ? m_buttonBus.close(id) : m_buttonBus.press(id, answer));
    QVERIFY2(appears(marker + QStringLiteral(".fin")), "the listener did not end");
    if (started)
        QVERIFY2(appears(marker), "the button's command was not started");
    else
        QVERIFY(!QFileInfo::exists(marker));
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

SALVENDA_TEST_MAIN_WITH_CHILDREN(tst_Notify, {{"listen", listen}})
#include "tst_notify.moc"
