#include "platform/trash.h"

#include "platform/localtime.h"
#include "platform/posix/userfolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace salvenda::platform {

namespace {

// Makes `folder` and the folders on its way that are missing, each only for
// the user (0700).
SystemError makeFolders(const std::string& folder)
{
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return SystemError::fromErrno(errno, part);
    }
    struct stat st { };
    if (::stat(folder.c_str(), &st) != 0)
        return SystemError::fromErrno(errno, folder);
    if (!S_ISDIR(st.st_mode))
        return SystemError::of(SystemError::Condition::NotAFolder, folder);
    return {};
}

// `path` made absolute from the current folder, "." and ".." taken out by
// the names alone (no link is followed: the last name may be a link).
std::string absolutePath(const std::string& path)
{
    std::filesystem::path full(path);
    if (!full.is_absolute()) {
        std::error_code error;
        full = std::filesystem::current_path(error) / full;
    }
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The path as a trash record holds it: every byte but the unreserved ones
// of a URI (letters, digits, "-_.!~*'()") and "/" as "%XX".
std::string escapedPath(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
                           || std::string_view("-_.!~*'()/").find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

std::string deletionDate()
{
    CalendarTime now;
    localCalendarTime(static_cast<std::int64_t>(std::time(nullptr)), now);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    return text;
}

SystemError writeAll(int fd, const std::string& text, const std::string& path)
{
    const char* data = text.data();
    std::size_t size = text.size();
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return SystemError::fromErrno(errno, path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

SystemError moveToTrash(const std::string& path)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return SystemError::fromErrno(errno, path);
    const std::string original = absolutePath(path);
    const std::string name = std::filesystem::path(original).filename().string();
    if (name.empty() || name == "/")
        return SystemError::of(SystemError::Condition::IsAFolder, path);

    std::string data;
    if (SystemError error = posix::userFolder("XDG_DATA_HOME", ".local/share", data))
        return error;
    const std::string trash = data + "/Trash";
    const std::string files = trash + "/files";
    const std::string info = trash + "/info";
    if (SystemError error = makeFolders(files))
        return error;
    if (SystemError error = makeFolders(info))
        return error;

    const std::string record =
        "[Trash Info]\nPath=" + escapedPath(original) + "\nDeletionDate=" + deletionDate() + "\n";
    // The record is made first, by a name no other is using (O_EXCL): it
    // holds that name for the file, in files/ too, against another program
    // trashing a file of the same name at the same moment.
    for (int number = 1; number < 10000; ++number) {
        const std::string candidate = number == 1 ? name : name + "." + std::to_string(number);
        const std::string infoPath = info + "/" + candidate + ".trashinfo";
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return SystemError::fromErrno(errno, info);
        }
        const std::string target = files + "/" + candidate;
        struct stat taken { };
        if (::lstat(target.c_str(), &taken) == 0) {
            // A file in the trash without its record: its name stays its own.
            ::close(fd);
            ::unlink(infoPath.c_str());
            continue;
        }
        SystemError error = writeAll(fd, record, infoPath);
        if (::close(fd) != 0 && !error)
            error = SystemError::fromErrno(errno, infoPath);
        if (!error && ::rename(path.c_str(), target.c_str()) != 0)
            error = SystemError::fromErrno(errno, path);
        if (error)
            ::unlink(infoPath.c_str());
        return error;
    }
    return SystemError::of(SystemError::Condition::AlreadyExists, files + "/" + name);
}

}  // namespace salvenda::platform
