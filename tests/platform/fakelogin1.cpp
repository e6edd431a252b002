// A stand-in for systemd-logind on a private bus, for the power-off tests.
// It owns the name org.freedesktop.login1 and answers Manager.PowerOff
// without powering anything off: it writes what it was asked into a record
// file and gives the answer it was told to give.
//
//   fakelogin1 <bus address> accept|refuse <record file>
//
// Prints "ready" once the name is owned; ends when the bus goes away.

#include <dbus/dbus.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Settings {
    bool accept = true;
    std::string recordFile;
};

DBusHandlerResult handle(DBusConnection* connection, DBusMessage* message, void* data)
{
    const Settings& settings = *static_cast<const Settings*>(data);
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(message, "org.freedesktop.login1.Manager", "PowerOff")
        && std::strcmp(dbus_message_get_path(message), "/org/freedesktop/login1") == 0) {
        DBusError error;
        dbus_error_init(&error);
        dbus_bool_t interactive = FALSE;
        if (!dbus_message_get_args(message, &error, DBUS_TYPE_BOOLEAN, &interactive, DBUS_TYPE_INVALID)) {
            reply = dbus_message_new_error(message, DBUS_ERROR_INVALID_ARGS, error.message);
            dbus_error_free(&error);
        } else {
            if (FILE* record = std::fopen(settings.recordFile.c_str(), "a")) {
                std::fprintf(record, "PowerOff interactive=%d allow-interactive-authorization=%d\n",
                             interactive ? 1 : 0, dbus_message_get_allow_interactive_authorization(message) ? 1 : 0);
                std::fclose(record);
            }
            reply = settings.accept ? dbus_message_new_method_return(message)
                                    : dbus_message_new_error(message, DBUS_ERROR_ACCESS_DENIED,
                                                             "Permission denied by the fake polkit");
        }
    } else {
        reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "the fake knows only PowerOff");
    }
    if (reply) {
        dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);
    }
    return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: fakelogin1 <bus address> accept|refuse <record file>\n");
        return 2;
    }
    Settings settings;
    settings.accept = std::strcmp(argv[2], "accept") == 0;
    settings.recordFile = argv[3];

    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(argv[1], &error);
    if (!connection || !dbus_bus_register(connection, &error)) {
        std::fprintf(stderr, "fakelogin1: %s\n", error.message);
        return 1;
    }
    if (dbus_bus_request_name(connection, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error)
        != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "fakelogin1: cannot own the name: %s\n", error.message ? error.message : "taken");
        return 1;
    }
    dbus_connection_add_filter(connection, handle, &settings, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    while (dbus_connection_read_write_dispatch(connection, -1)) { }
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return 0;
}
