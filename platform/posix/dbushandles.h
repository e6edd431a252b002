#pragma once
// Owners for libdbus's objects, for the services that speak D-Bus (the
// power-off, the notifications).

#include <dbus/dbus.h>

#include <memory>
#include <string>

namespace salvenda::platform::dbus {

struct ErrorHolder {
    DBusError error;
    ErrorHolder() { dbus_error_init(&error); }
    ~ErrorHolder() { dbus_error_free(&error); }
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    bool isSet() const { return dbus_error_is_set(&error); }
    std::string text() const
    {
        return std::string(error.name ? error.name : "") + (error.message ? std::string(": ") + error.message : "");
    }
};

struct ConnectionCloser {
    void operator()(DBusConnection* connection) const
    {
        // A private connection must be closed before its last reference goes.
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// A private connection to the bus at `address`, or to `fallback` when the
// address is empty, registered on it and left alive when the bus goes away
// (libdbus would otherwise end the whole program then). Empty, with `error`
// set, when the bus cannot be reached.
inline Connection connect(const std::string& address, DBusBusType fallback, ErrorHolder& error)
{
    Connection connection;
    if (address.empty()) {
        connection.reset(dbus_bus_get_private(fallback, &error.error));
    } else {
        connection.reset(dbus_connection_open_private(address.c_str(), &error.error));
        if (connection && !dbus_bus_register(connection.get(), &error.error))
            connection.reset();
    }
    if (connection)
        dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    return connection;
}

}  // namespace salvenda::platform::dbus
