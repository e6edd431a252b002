#include "support/notifybus.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

NotificationBus::~NotificationBus()
{
    for (QProcess* process : {&m_service, &m_bus}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
}

QString privateBusConfig(const QString& folder, const QString& socketName)
{
    const QString config = QDir(folder).filePath(socketName + QStringLiteral(".conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:path=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(QDir(folder).filePath(socketName))
                   .toUtf8());
    return file.error() == QFileDevice::NoError ? config : QString();
}

QString NotificationBus::start(const QString& folder, const QString& capabilities)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString send = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
    if (daemon.isEmpty() || send.isEmpty())
        return QStringLiteral("dbus-daemon or dbus-send is not installed (packages dbus-daemon, dbus-bin)");
    // Debian's python3, which python3-dbusmock is installed for.
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty() || QProcess::execute(python, {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) != 0)
        return QStringLiteral("python3-dbusmock is not installed");

    const QString config = privateBusConfig(folder, QStringLiteral("session-bus"));
    if (config.isEmpty())
        return QStringLiteral("the bus's configuration could not be written in ") + folder;
    m_bus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                         QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead(10000))
        return QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(m_bus.readAllStandardError());
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();

    m_log = QDir(folder).filePath(QStringLiteral("notifications.log"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_service.setProcessEnvironment(environment);
    QStringList service {QStringLiteral("-m"),
                         QStringLiteral("dbusmock"),
                         QStringLiteral("--session"),
                         QStringLiteral("-t"),
                         QStringLiteral("notification_daemon"),
                         QStringLiteral("-l"),
                         m_log};
    if (!capabilities.isEmpty())
        service << QStringLiteral("-p") << QStringLiteral("{\"capabilities\": \"%1\"}").arg(capabilities);
    m_service.start(python, service);
    if (!m_service.waitForStarted())
        return QStringLiteral("dbusmock did not start: ") + m_service.errorString();
    // Ready once it answers on the bus.
    const QStringList ask {QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.freedesktop.Notifications"),
                           QStringLiteral("/org/freedesktop/Notifications"),
                           QStringLiteral("org.freedesktop.Notifications.GetServerInformation")};
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (m_service.state() == QProcess::NotRunning)
            return QStringLiteral("dbusmock ended: ") + QString::fromUtf8(m_service.readAllStandardError());
        QProcess probe;
        probe.start(send, ask);
        if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return {};
        QThread::msleep(100);
    }
    return QStringLiteral("dbusmock did not answer on the bus");
}

bool NotificationBus::call(const QStringList& arguments) const
{
    QProcess send;
    send.start(QStandardPaths::findExecutable(QStringLiteral("dbus-send")),
               QStringList {QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"),
                            QStringLiteral("--dest=org.freedesktop.Notifications"),
                            QStringLiteral("/org/freedesktop/Notifications")}
                   + arguments);
    return send.waitForFinished(10000) && send.exitStatus() == QProcess::NormalExit && send.exitCode() == 0;
}

bool NotificationBus::press(uint id, const QString& key)
{
    // The template has no way to send ActionInvoked from outside but its
    // generic EmitSignal, whose variant list dbus-send cannot write: a
    // method of the test's own sends it.
    static const QString kPress = QStringLiteral("PruebaPulsar");
    return call({QStringLiteral("org.freedesktop.DBus.Mock.AddMethod"),
                 QStringLiteral("string:org.freedesktop.Notifications"), QStringLiteral("string:") + kPress,
                 QStringLiteral("string:us"), QStringLiteral("string:"),
                 QStringLiteral("string:self.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us', "
                                "[args[0], args[1]])")})
           && call({QStringLiteral("org.freedesktop.Notifications.") + kPress, QStringLiteral("uint32:%1").arg(id),
                    QStringLiteral("string:") + key});
}

bool NotificationBus::close(uint id)
{
    return call(
        {QStringLiteral("org.freedesktop.Notifications.CloseNotification"), QStringLiteral("int32:%1").arg(id)});
}

QStringList NotificationBus::notifies() const
{
    QFile file(m_log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each call begins a line with its time and its name; a body's line
    // breaks stay inside the record.
    const QString text = QString::fromUtf8(file.readAll());
    static const QRegularExpression call(QStringLiteral("(?:^|\\n)\\d+\\.\\d+ (\\w+) "));
    QStringList records;
    qsizetype start = -1;
    bool isNotify = false;
    auto match = call.globalMatch(text);
    while (match.hasNext()) {
        const QRegularExpressionMatch next = match.next();
        if (start >= 0 && isNotify)
            records << text.mid(start, next.capturedStart() - start);
        start = next.capturedEnd();
        isNotify = next.captured(1) == QLatin1String("Notify");
    }
    if (start >= 0 && isNotify)
        records << text.mid(start).trimmed();
    return records;
}
