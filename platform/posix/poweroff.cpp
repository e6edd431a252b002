/*
 * Powers the machine off by asking logind over the system bus, with a configurable command as
 * second choice. requestPowerOff() runs askLogind() first and treats a refusal as final; the
 * command runs only when logind could not be asked. The text explaining why logind was not asked
 * travels on into runFallback(), so a failure there reports both causes. Both steps block the
 * calling thread.
 */
#include "platform/poweroff.h"

#include "platform/posix/dbushandles.h"
#include "platform/posix/spawnhandles.h"

#include "platform/systemerror.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

extern char** environ;

namespace salvenda::platform {

namespace {

const char* const kLogindService = "org.freedesktop.login1";
const char* const kLogindPath = "/org/freedesktop/login1";
const char* const kLogindManager = "org.freedesktop.login1.Manager";

using ErrorHolder = dbus::ErrorHolder;
using Connection = dbus::Connection;
using Message = dbus::Message;

// Errors that say logind is not there to ask, as opposed to logind (or
// polkit on its behalf) answering "no".
bool logindUnreachable(const char* errorName)
{
    // A timeout (DBUS_ERROR_NO_REPLY) is not listed, so it counts as reached and starts no
    // fallback: logind may already be acting on the call.
    static const char* const unreachable[] = {
        DBUS_ERROR_SERVICE_UNKNOWN,   DBUS_ERROR_NAME_HAS_NO_OWNER, DBUS_ERROR_NO_SERVER,
        DBUS_ERROR_DISCONNECTED,      DBUS_ERROR_FILE_NOT_FOUND,    DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND,
        DBUS_ERROR_SPAWN_EXEC_FAILED, DBUS_ERROR_UNKNOWN_OBJECT,    DBUS_ERROR_UNKNOWN_INTERFACE,
        DBUS_ERROR_UNKNOWN_METHOD,
    };
    // An unset error has a null name, which strcmp must not be given.
    if (!errorName)
        return false;
    for (const char* name : unreachable)
        if (std::strcmp(errorName, name) == 0)
            return true;
    return false;
}

// accepted is set only together with reached; detail stays empty on success and names the cause
// otherwise.
struct LogindAnswer {
    bool reached = false;  // logind (or the bus on its behalf) gave an answer
    bool accepted = false;
    std::string detail;
};

LogindAnswer askLogind(const SystemPowerOff::Options& options)
{
    LogindAnswer answer;
    ErrorHolder error;
    const Connection connection = dbus::connect(options.busAddress, DBUS_BUS_SYSTEM, error);
    if (!connection) {
        answer.detail = "system bus: " + (error.isSet() ? error.text() : std::string("no connection"));
        return answer;
    }

    // Running out of memory here or below leaves reached false, so the fallback still gets its
    // turn.
    Message call(dbus_message_new_method_call(kLogindService, kLogindPath, kLogindManager, "PowerOff"));
    if (!call) {
        answer.detail = "out of memory";
        return answer;
    }
    // Interactive: polkit may ask the user for the right to power off.
    dbus_bool_t interactive = TRUE;
    // libdbus reads the value through the pointer as a four-byte dbus_bool_t, so a plain bool
    // would not do; DBUS_TYPE_INVALID ends the argument list.
    if (!dbus_message_append_args(call.get(), DBUS_TYPE_BOOLEAN, &interactive, DBUS_TYPE_INVALID)) {
        answer.detail = "out of memory";
        return answer;
    }
    dbus_message_set_allow_interactive_authorization(call.get(), TRUE);

    // An error reply also comes back as null with the error filled in, so a non-null reply means
    // the call succeeded. Time the user spends on an authorization prompt counts against
    // replyTimeoutMs.
    Message reply(
        dbus_connection_send_with_reply_and_block(connection.get(), call.get(), options.replyTimeoutMs, &error.error));
    if (!reply) {
        answer.reached = !logindUnreachable(error.error.name);
        answer.detail = "logind: " + error.text();
        return answer;
    }
    answer.reached = true;
    answer.accepted = true;
    return answer;
}

// Runs the fallback command and waits for it; accepted on status 0.
PowerOffAnswer runFallback(const std::vector<std::string>& command, const std::string& whyFallback)
{
    PowerOffAnswer answer;
    answer.route = PowerOffAnswer::Route::Fallback;
    // argv points into these copies, so they must stay alive and unchanged until the spawn.
    // {"systemctl", "poweroff"} becomes two pointers and the closing null.
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    SpawnFileActions files;
    // With no input to read, the command cannot sit waiting on the terminal.
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    // The error number is returned, not left in errno. The command must not be empty, which
    // requestPowerOff() checks.
    const int failure = ::posix_spawnp(&child, argv[0], &files.actions, nullptr, argv.data(), environ);
    if (failure != 0) {
        answer.detail = whyFallback + "; " + command.front() + ": " + SystemError::fromErrno(failure).message();
        return answer;
    }
    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait; giving up then would misreport the command and leave the
    // child unreaped.
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) { }
    if (waited < 0) {
        answer.detail = whyFallback + "; " + command.front() + ": " + SystemError::fromErrno(errno).message();
        return answer;
    }
    // The exit status means something only after a normal exit, hence the order of the tests.
    answer.accepted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!answer.accepted)
        answer.detail = whyFallback + "; " + command.front()
                        + (WIFEXITED(status) ? " ended with status " + std::to_string(WEXITSTATUS(status))
                                             : std::string(" was stopped by a signal"));
    return answer;
}

}  // namespace

std::vector<std::string> SystemPowerOff::defaultFallbackCommand() { return {"systemctl", "poweroff"}; }

SystemPowerOff::SystemPowerOff()
    : SystemPowerOff(Options {})
{ }

SystemPowerOff::SystemPowerOff(Options options)
    : m_options(std::move(options))
{ }

PowerOffAnswer SystemPowerOff::requestPowerOff()
{
    const LogindAnswer logind = askLogind(m_options);
    if (logind.reached)
        return {logind.accepted, PowerOffAnswer::Route::System, logind.detail};
    if (m_options.fallbackCommand.empty())
        return {false, PowerOffAnswer::Route::None, logind.detail};
    return runFallback(m_options.fallbackCommand, logind.detail);
}

}  // namespace salvenda::platform
