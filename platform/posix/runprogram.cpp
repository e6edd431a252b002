#include "platform/runprogram.h"

#include "platform/systemerror.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& arguments)
{
    ProgramResult result;
    if (arguments.empty()) {
        result.error = SystemError::fromErrno(EINVAL, arguments.empty() ? std::string() : arguments[0]).message();
        return result;
    }
    Pipe output;
    if (::pipe2(output.ends, O_CLOEXEC) != 0) {
        result.error = SystemError::fromErrno(errno, arguments.empty() ? std::string() : arguments[0]).message();
        return result;
    }
    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, output.ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files.actions, output.ends[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, arguments[0].c_str(), &files.actions, nullptr, argv.data(), environ);
    ::close(output.ends[1]);
    output.ends[1] = -1;
    if (spawned != 0) {
        result.error = SystemError::fromErrno(spawned, arguments.empty() ? std::string() : arguments[0]).message();
        return result;
    }
    result.started = true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(output.ends[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string systemProgram(const std::string& name) { return name; }

}  // namespace salvenda::platform
