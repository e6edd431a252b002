#pragma once
// A session bus of the test's own with a notification service that writes
// down every call (python3-dbusmock's notification_daemon template), for the
// tests of the desktop notifications. Nothing reaches the user's desktop.

#include <QProcess>
#include <QString>
#include <QStringList>

// Writes into `folder` the configuration of a bus with a session bus's
// rules (anyone may own any name) listening on the socket `socketName`
// there, and no services to start on demand: a name nobody owns stays
// unowned, whatever the machine has installed (a notification daemon such
// as dunst would otherwise be started for org.freedesktop.Notifications).
// Its path, or empty when it could not be written.
QString privateBusConfig(const QString& folder, const QString& socketName);

class NotificationBus {
public:
    NotificationBus() = default;
    NotificationBus(const NotificationBus&) = delete;
    NotificationBus& operator=(const NotificationBus&) = delete;
    ~NotificationBus();

    // Starts the bus and the service in `folder`; empty when both run,
    // otherwise why not (a package missing: the test skips). `capabilities`:
    // what the service says it offers (space-separated), when not the
    // template's own (which has no "actions").
    QString start(const QString& folder, const QString& capabilities = {});
    // The bus's D-Bus address, for DBUS_SESSION_BUS_ADDRESS.
    QString address() const { return m_address; }
    // Every Notify the service has received, as the service wrote it down
    // ("\"salvenda\" 0 \"\" \"summary\" \"body\" [] {\"urgency\": 2} -1").
    QStringList notifies() const;

    // The user presses the button `key` of notification `id`, or closes it:
    // the service sends ActionInvoked or NotificationClosed. False when the
    // service could not be asked.
    bool press(uint id, const QString& key);
    bool close(uint id);

private:
    bool call(const QStringList& arguments) const;

    QProcess m_bus;
    QProcess m_service;
    QString m_address;
    QString m_log;
};
