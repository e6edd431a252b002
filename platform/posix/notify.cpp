#include "platform/notify.h"

#include "platform/posix/dbushandles.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace salvenda::platform {

namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";

using dbus::Connection;
using dbus::ErrorHolder;
using dbus::Message;

// Errors that say no notification service is there, as opposed to one that
// answered with an error.
bool serviceMissing(const char* errorName)
{
    static const char* const missing[] = {
        DBUS_ERROR_SERVICE_UNKNOWN,    DBUS_ERROR_NAME_HAS_NO_OWNER,       DBUS_ERROR_NO_REPLY,
        DBUS_ERROR_SPAWN_EXEC_FAILED,  DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND, DBUS_ERROR_TIMEOUT,
        DBUS_ERROR_SPAWN_CHILD_EXITED,
    };
    if (!errorName)
        return false;
    for (const char* name : missing)
        if (std::strcmp(errorName, name) == 0)
            return true;
    return false;
}

NotifyResult failed(NotifyResult::Failure failure, std::string detail)
{
    NotifyResult result;
    result.failure = failure;
    result.detail = std::move(detail);
    return result;
}

NotifyResult callFailed(const ErrorHolder& error)
{
    return failed(serviceMissing(error.error.name) ? NotifyResult::Failure::NoDaemon : NotifyResult::Failure::Refused,
                  "org.freedesktop.Notifications: " + error.text());
}

// Whether the service's capabilities name "actions"; false when they cannot
// be read.
bool offersActions(const Message& reply)
{
    DBusMessageIter iter;
    if (!dbus_message_iter_init(reply.get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
        return false;
    DBusMessageIter item;
    dbus_message_iter_recurse(&iter, &item);
    while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING) {
        const char* capability = nullptr;
        dbus_message_iter_get_basic(&item, &capability);
        if (capability && std::strcmp(capability, "actions") == 0)
            return true;
        dbus_message_iter_next(&item);
    }
    return false;
}

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
// expire_timeout) with the urgency hint and no buttons.
bool appendNotify(DBusMessage* call, const std::string& appName, const Notification& notification)
{
    DBusMessageIter args;
    dbus_message_iter_init_append(call, &args);
    const char* app = appName.c_str();
    const dbus_uint32_t replaces = 0;
    const char* icon = "";
    const char* summary = notification.summary.c_str();
    const char* body = notification.body.c_str();
    if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app)
        || !dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces)
        || !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon)
        || !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary)
        || !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body))
        return false;

    DBusMessageIter actions;
    if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &actions)
        || !dbus_message_iter_close_container(&args, &actions))
        return false;

    // "urgency": a byte, 1 normal, 2 critical.
    DBusMessageIter hints;
    DBusMessageIter entry;
    DBusMessageIter value;
    const char* key = "urgency";
    const unsigned char urgency = notification.urgency == Notification::Urgency::Critical ? 2 : 1;
    if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints)
        || !dbus_message_iter_open_container(&hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry)
        || !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key)
        || !dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_BYTE_AS_STRING, &value)
        || !dbus_message_iter_append_basic(&value, DBUS_TYPE_BYTE, &urgency)
        || !dbus_message_iter_close_container(&entry, &value) || !dbus_message_iter_close_container(&hints, &entry)
        || !dbus_message_iter_close_container(&args, &hints))
        return false;

    const dbus_int32_t expire = -1;  // as the service sees fit
    return dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire);
}

// The session bus's address: the one the session gives, else the user's bus
// of systemd's (XDG_RUNTIME_DIR/bus); empty when there is none. libdbus is
// not left to find one on its own: it would start a bus of its own for an X
// display (dbus-launch), which nobody shows notifications on.
std::string sessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat node { };
        if (::stat(socket.c_str(), &node) == 0 && S_ISSOCK(node.st_mode))
            return "unix:path=" + socket;
    }
    return {};
}

}  // namespace

NotifyResult SystemNotifier::show(const Notification& notification)
{
    const std::string address = m_options.busAddress.empty() ? sessionBusAddress() : m_options.busAddress;
    if (address.empty())
        return failed(NotifyResult::Failure::NoBus, "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    ErrorHolder error;
    const Connection connection = dbus::connect(address, DBUS_BUS_SESSION, error);
    if (!connection)
        return failed(NotifyResult::Failure::NoBus,
                      "session bus: " + (error.isSet() ? error.text() : std::string("no connection")));

    const Message capabilities(dbus_message_new_method_call(kService, kPath, kInterface, "GetCapabilities"));
    if (!capabilities)
        return failed(NotifyResult::Failure::Refused, "out of memory");
    const Message offered(dbus_connection_send_with_reply_and_block(connection.get(), capabilities.get(),
                                                                    m_options.replyTimeoutMs, &error.error));
    if (!offered)
        return callFailed(error);

    const Message call(dbus_message_new_method_call(kService, kPath, kInterface, "Notify"));
    if (!call || !appendNotify(call.get(), m_options.appName, notification))
        return failed(NotifyResult::Failure::Refused, "out of memory");
    const Message reply(dbus_connection_send_with_reply_and_block(connection.get(), call.get(),
                                                                  m_options.replyTimeoutMs, &error.error));
    if (!reply)
        return callFailed(error);
    NotifyResult result;
    result.actionsOffered = offersActions(offered);
    return result;
}

}  // namespace salvenda::platform
