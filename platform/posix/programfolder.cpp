/*
 * Finds the running program's path through /proc/self/exe and offers helpers for joining and
 * splitting slash-separated paths.
 */
#include "platform/programfolder.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace salvenda::platform {

std::string executablePath()
{
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        // readlink cuts silently, so a completely filled buffer may hold a truncated path; only a
        // shorter result is taken.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);  // truncated: try again with more room
    }
}

char pathSeparator() { return '/'; }

std::string_view separatorAfter(std::string_view folder)
{
    // "/a" needs a slash and "/a/" none; an empty folder gets one too.
    return !folder.empty() && folder.back() == '/' ? std::string_view() : std::string_view("/");
}

bool isFullPath(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string folderOfFile(const std::string& path)
{
    const auto cut = path.find_last_of(pathSeparator() == '/' ? "/" : "\\/");
    if (cut == std::string::npos)
        return {};
    // "/opt/app" gives "/opt", but "/app" gives an empty string.
    return path.substr(0, cut);
}

}  // namespace salvenda::platform
