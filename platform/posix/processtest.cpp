#include "platform/processtest.h"

// A process's program file is the file /proc/<pid>/exe leads to; when that
// link may not be read, the first word of /proc/<pid>/cmdline stands in for
// it, checked against the kernel's short name in /proc/<pid>/comm.

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace salvenda::platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool isProcessEntry(const char* name)
{
    if (*name == '\0')
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

std::string fileNameOf(const std::string& path)
{
    const auto cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The file name of the program a process runs, from /proc/<pid>/exe. A
// program file replaced or removed while it runs reads "<path> (deleted)";
// the process still runs that program, so the mark is dropped.
bool exeFileName(const std::string& processFolder, std::string& name)
{
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink((processFolder + "/exe").c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return false;
    std::string path(buffer.data(), static_cast<size_t>(n));
    static const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    name = fileNameOf(path);
    return true;
}

std::string readSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// When the exe link is closed to us: the file name of the first argument,
// but only when the kernel's short name (the first 15 bytes of the name the
// program was started by) agrees with it, so a process that rewrote its
// arguments is not taken for another program.
bool startedName(const std::string& processFolder, std::string& name)
{
    const std::string commandLine = readSmallFile(processFolder + "/cmdline");
    if (commandLine.empty())
        return false;  // a kernel thread, or a process already gone
    const std::string first = fileNameOf(commandLine.substr(0, commandLine.find('\0')));
    std::string shortName = readSmallFile(processFolder + "/comm");
    if (!shortName.empty() && shortName.back() == '\n')
        shortName.pop_back();
    if (shortName.empty() || first.compare(0, shortName.size(), shortName) != 0)
        return false;
    if (shortName.size() < 15 && first.size() != shortName.size())
        return false;
    name = first;
    return true;
}

}  // namespace

bool estaactivo(const std::string& nombre)
{
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc)
        return false;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!isProcessEntry(entry->d_name))
            continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        std::string name;
        // A process that ends while we look is simply not counted.
        if (!exeFileName(folder, name) && !startedName(folder, name))
            continue;
        if (name == nombre)
            return true;
    }
    return false;
}

}  // namespace salvenda::platform
