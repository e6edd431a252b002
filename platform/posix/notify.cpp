#include "platform/notify.h"

#include "platform/posix/dbushandles.h"
#include "platform/posix/spawnhandles.h"
#include "platform/systemerror.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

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

// The key of the button, and of a click on the notification itself, which
// does the same.
const char* const kActionKey = "informe";
const char* const kDefaultKey = "default";

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
// expire_timeout) with the urgency hint, and the button when `withButton`.
bool appendNotify(DBusMessage* call, const std::string& appName, const Notification& notification, bool withButton)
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
    if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &actions))
        return false;
    if (withButton) {
        const char* label = notification.actionLabel.c_str();
        for (const char* key : {kDefaultKey, kActionKey}) {
            if (!dbus_message_iter_append_basic(&actions, DBUS_TYPE_STRING, &key)
                || !dbus_message_iter_append_basic(&actions, DBUS_TYPE_STRING, &label))
                return false;
        }
    }
    if (!dbus_message_iter_close_container(&args, &actions))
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

// A connection to the session's bus and what its notification service
// offers; on failure, `failure` says why.
struct Session {
    Connection connection;
    bool actionsOffered = false;
    NotifyResult failure;
};

Session openSession(const SystemNotifier::Options& options)
{
    Session session;
    const std::string address = options.busAddress.empty() ? sessionBusAddress() : options.busAddress;
    if (address.empty()) {
        session.failure = failed(NotifyResult::Failure::NoBus, "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        return session;
    }
    ErrorHolder error;
    session.connection = dbus::connect(address, DBUS_BUS_SESSION, error);
    if (!session.connection) {
        session.failure = failed(NotifyResult::Failure::NoBus,
                                 "session bus: " + (error.isSet() ? error.text() : std::string("no connection")));
        return session;
    }
    const Message capabilities(dbus_message_new_method_call(kService, kPath, kInterface, "GetCapabilities"));
    if (!capabilities) {
        session.connection.reset();
        session.failure = failed(NotifyResult::Failure::Refused, "out of memory");
        return session;
    }
    const Message offered(dbus_connection_send_with_reply_and_block(session.connection.get(), capabilities.get(),
                                                                    options.replyTimeoutMs, &error.error));
    if (!offered) {
        session.connection.reset();
        session.failure = callFailed(error);
        return session;
    }
    session.actionsOffered = offersActions(offered);
    return session;
}

// Sends Notify on `connection`; the notification's number, or the failure.
NotifyResult sendNotify(DBusConnection* connection, const SystemNotifier::Options& options,
                        const Notification& notification, bool withButton, dbus_uint32_t* id)
{
    ErrorHolder error;
    const Message call(dbus_message_new_method_call(kService, kPath, kInterface, "Notify"));
    if (!call || !appendNotify(call.get(), options.appName, notification, withButton))
        return failed(NotifyResult::Failure::Refused, "out of memory");
    const Message reply(
        dbus_connection_send_with_reply_and_block(connection, call.get(), options.replyTimeoutMs, &error.error));
    if (!reply)
        return callFailed(error);
    dbus_uint32_t number = 0;
    if (id && dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &number, DBUS_TYPE_INVALID))
        *id = number;
    return {};
}

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Starts `arguments` in a session of its own (a hang-up of ours does not
// reach it), reading nothing from us; `output`, when not -1, becomes its
// standard output, which is otherwise nowhere, as its errors are. The child's number, or the system's reason.
pid_t startAlone(const std::vector<std::string>& arguments, int output, std::string& why)
{
    SpawnFileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&files.actions, output, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // It may outlive us by hours: it holds none of our output open (a
    // terminal, a pipe that somebody waits to see closed).
    posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    SpawnAttributes attributes;
    attributes.ownSession();
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failure = ::posix_spawnp(&child, argv[0], &files.actions, &attributes.attributes, argv.data(), environ);
    if (failure != 0) {
        why = arguments[0] + ": " + SystemError::fromErrno(failure, arguments[0]).message();
        return -1;
    }
    return child;
}

// Starts the listener and returns what it said of the notification: its
// first line, read within the reply time.
NotifyResult startListener(const SystemNotifier::Options& options, const Notification& notification)
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return failed(NotifyResult::Failure::Refused, SystemError::fromErrno(errno).message());
    Descriptor reading {ends[0]};
    Descriptor writing {ends[1]};
    std::vector<std::string> arguments = options.listener;
    const std::vector<std::string> told = listenerArguments(notification);
    arguments.insert(arguments.end(), told.begin(), told.end());
    std::string why;
    const pid_t child = startAlone(arguments, writing.fd, why);
    if (child < 0)
        return failed(NotifyResult::Failure::Refused, why);
    ::close(writing.fd);
    writing.fd = -1;
    // The listener stays for as long as the notification does; its end is
    // collected on a thread of its own, so that no zombie is left.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    }).detach();

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * options.replyTimeoutMs);
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready {reading.fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return failed(NotifyResult::Failure::NoDaemon, options.listener[0] + ": no answer");
        char buffer[512];
        const ssize_t n = ::read(reading.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(NotifyResult::Failure::Refused, options.listener[0] + ": ended without an answer");
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return listenerAnswer(line.substr(0, line.find('\n')));
}

// Tells the starter one line on the standard output, then lets it go.
void answer(const NotifyResult& result)
{
    const std::string line = answerLine(result);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0) {
        ::dup2(nothing, STDOUT_FILENO);
        ::close(nothing);
    }
}

// One of the service's signals about notification `id`: the button's key,
// "" for its close, nothing for anything else.
std::optional<std::string> signalAbout(DBusMessage* message, dbus_uint32_t id)
{
    dbus_uint32_t number = 0;
    if (dbus_message_is_signal(message, kInterface, "ActionInvoked")) {
        const char* key = nullptr;
        if (dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &number, DBUS_TYPE_STRING, &key,
                                  DBUS_TYPE_INVALID)
            && number == id && key)
            return std::string(key);
    } else if (dbus_message_is_signal(message, kInterface, "NotificationClosed")) {
        if (dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32, &number, DBUS_TYPE_INVALID) && number == id)
            return std::string();
    }
    return std::nullopt;
}

}  // namespace

NotifyResult SystemNotifier::show(const Notification& notification)
{
    Session session = openSession(m_options);
    if (!session.connection)
        return session.failure;
    if (session.actionsOffered && !notification.actionCommand.empty() && !m_options.listener.empty()) {
        session.connection.reset();
        return startListener(m_options, notification);
    }
    NotifyResult result = sendNotify(session.connection.get(), m_options, notification, false, nullptr);
    result.actionsOffered = session.actionsOffered;
    return result;
}

int listenForAction(const Notification& notification, const SystemNotifier::Options& options)
{
    Session session = openSession(options);
    if (!session.connection) {
        answer(session.failure);
        return 1;
    }
    DBusConnection* connection = session.connection.get();
    // The service's signals, heard before the notification is there.
    ErrorHolder error;
    dbus_bus_add_match(connection, "type='signal',interface='org.freedesktop.Notifications'", &error.error);
    if (error.isSet()) {
        answer(failed(NotifyResult::Failure::Refused, error.text()));
        return 1;
    }
    dbus_uint32_t id = 0;
    const NotifyResult shown = sendNotify(connection, options, notification,
                                          session.actionsOffered && !notification.actionCommand.empty(), &id);
    answer(shown);
    if (!shown.shown())
        return 1;

    // A notice that nobody answers within a day is not waited for longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(24);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!dbus_connection_read_write(connection, 60000))
            return 0;  // the session ended
        while (const Message message {dbus_connection_pop_message(connection)}) {
            if (dbus_message_is_signal(message.get(), DBUS_INTERFACE_LOCAL, "Disconnected"))
                return 0;
            const std::optional<std::string> key = signalAbout(message.get(), id);
            if (!key)
                continue;
            if ((*key == kActionKey || *key == kDefaultKey) && !notification.actionCommand.empty()) {
                std::string why;
                startAlone(notification.actionCommand, -1, why);
            }
            return 0;
        }
    }
    return 0;
}

}  // namespace salvenda::platform
