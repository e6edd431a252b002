#include "platform/runprogram.h"

#include "platform/posix/spawnhandles.h"

#include "platform/systemerror.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace salvenda::platform {

namespace {

struct Pipe {
    int ends[2] = {-1, -1};
    ~Pipe()
    {
        for (int fd : ends) {
            if (fd >= 0)
                ::close(fd);
        }
    }
};

// Appends what can be read now; false once the pipe is at its end or failed.
bool readAvailable(int fd, std::string& output)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& arguments, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    ProgramResult result;
    if (arguments.empty()) {
        result.error = SystemError::fromErrno(EINVAL).message();
        return result;
    }
    Pipe output;
    if (::pipe2(output.ends, O_CLOEXEC) != 0) {
        result.error = SystemError::fromErrno(errno, arguments[0]).message();
        return result;
    }
    SpawnFileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, output.ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files.actions, output.ends[1], STDERR_FILENO);
    // The child starts as any program does: no signal blocked or ignored
    // (this process may block some for its own watch, and ignores SIGPIPE),
    // in a process group of its own, so that a time limit stops whatever
    // it started too.
    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes.attributes, 0);
    posix_spawnattr_setflags(&attributes.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        ::posix_spawnp(&child, arguments[0].c_str(), &files.actions, &attributes.attributes, argv.data(), environ);
    ::close(output.ends[1]);
    output.ends[1] = -1;
    if (spawned != 0) {
        result.error = SystemError::fromErrno(spawned, arguments[0]).message();
        return result;
    }
    result.started = true;
    ::fcntl(output.ends[0], F_SETFL, ::fcntl(output.ends[0], F_GETFL) | O_NONBLOCK);

    // Output is read as it comes, and the child looked at every tenth of a
    // second, until it ends or its time is up.
    const Clock::time_point deadline = Clock::now() + limit;
    bool reading = true;
    int status = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int slice = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 100));
        pollfd ready {output.ends[0], POLLIN, 0};
        if (::poll(reading ? &ready : nullptr, reading ? 1 : 0, slice) > 0)
            reading = readAvailable(output.ends[0], result.output);
        pid_t ended = 0;
        while ((ended = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) { }
        if (ended == child) {
            // What it wrote before its end is in the pipe; whatever it left
            // running may write on, and is not waited for.
            if (reading)
                readAvailable(output.ends[0], result.output);
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        }
        if (ended < 0)
            return result;  // not this process's child any more; nothing to wait for
        if (Clock::now() >= deadline) {
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
            readAvailable(output.ends[0], result.output);
            result.timedOut = true;
            return result;
        }
    }
}

std::string systemProgram(const std::string& name) { return name; }

}  // namespace salvenda::platform
