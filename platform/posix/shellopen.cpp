#include "platform/shellopen.h"

#include "platform/posix/spawnhandles.h"

#include "platform/systemerror.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

namespace salvenda::platform {

namespace {

const char* const kDesktopOpener = "xdg-open";

// xdg-open reads a first argument that starts with "-" as an option of its
// own; a relative file name of that shape is given as "./-name".
std::string asOpenerArgument(const std::string& target)
{
    if (!target.empty() && target.front() == '-')
        return "./" + target;
    return target;
}

}  // namespace

ShellOpenResult shellOpen(const std::string& target, const std::string& workingFolder, const std::string& opener)
{
    const std::string program = opener.empty() ? kDesktopOpener : opener;
    std::string argument = asOpenerArgument(target);
    std::vector<char*> argv {const_cast<char*>(program.c_str()), argument.data(), nullptr};

    SpawnFileActions files;
    // The opener reads nothing from us.
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&files.actions, workingFolder.c_str());

    SpawnAttributes attributes;
    // A session of its own: a terminal hang-up or a signal to our process
    // group does not reach what the user opened.
    attributes.ownSession();

    pid_t child = 0;
    // posix_spawnp reports a program that cannot be run (not found, not
    // executable, a working folder that does not exist) as its result.
    const int failure =
        ::posix_spawnp(&child, program.c_str(), &files.actions, &attributes.attributes, argv.data(), environ);
    if (failure != 0)
        return {false, program + ": " + SystemError::fromErrno(failure, program).message()};

    // The opener usually ends within moments, but the caller never waits:
    // a background thread collects its end so that no zombie is left.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
    return {true, {}};
}

}  // namespace salvenda::platform
