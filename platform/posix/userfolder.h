#pragma once
// A user's own folders as the XDG base directory rules place them: the
// folder a variable names when it holds a full path (a relative one is no
// setting), else one under the user's home, HOME taken from the account when
// it is not set to a full path (env -i, some services). Shared by the
// settings folder and the trash.

#include "platform/systemerror.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace salvenda::platform::posix {

// A variable's value when it is a full path, without separators at its end
// ("/" stays "/").
inline std::string fullPathFrom(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};
    std::string path = value;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// $`variable`, else the home's `underHome` ("$HOME/.config"), without a
// separator at its end. When no home can be told, `folder` is left empty
// and the error's path names where it was looked for.
inline SystemError userFolder(const char* variable, const std::string& underHome, std::string& folder)
{
    folder = fullPathFrom(variable);
    if (!folder.empty())
        return {};
    std::string home = fullPathFrom("HOME");
    if (home.empty()) {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry {};
        passwd* found = nullptr;
        int error;
        while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
            buffer.resize(buffer.size() * 2);
        if (!found || !entry.pw_dir || entry.pw_dir[0] != '/')
            return error ? SystemError::fromErrno(error, "$HOME/" + underHome)
                         : SystemError::of(SystemError::Condition::NotFound, "$HOME/" + underHome);
        home = entry.pw_dir;
        while (home.size() > 1 && home.back() == '/')
            home.pop_back();
    }
    folder = (home == "/" ? std::string() : home) + "/" + underHome;
    return {};
}

}  // namespace salvenda::platform::posix
