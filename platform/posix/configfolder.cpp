#include "platform/configfolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace salvenda::platform {

namespace {

// A variable's value when it is a full path, without separators at its end
// ("/" stays "/").
std::string fullPathFrom(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};
    std::string path = value;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

SystemError userConfigFolder(std::string& folder)
{
    folder.clear();
    if (std::string config = fullPathFrom("XDG_CONFIG_HOME"); !config.empty()) {
        folder = std::move(config);
        return {};
    }
    std::string home = fullPathFrom("HOME");
    if (home.empty()) {
        // Started without HOME (env -i, some services): the account says it.
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry {};
        passwd* found = nullptr;
        int error;
        while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
            buffer.resize(buffer.size() * 2);
        if (!found || !entry.pw_dir || entry.pw_dir[0] != '/')
            return error ? SystemError::fromErrno(error, "$HOME/.config")
                         : SystemError::of(SystemError::Condition::NotFound, "$HOME/.config");
        home = entry.pw_dir;
        while (home.size() > 1 && home.back() == '/')
            home.pop_back();
    }
    folder = (home == "/" ? std::string() : home) + "/.config";
    return {};
}

}  // namespace salvenda::platform
