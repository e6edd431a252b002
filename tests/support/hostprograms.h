#pragma once
// Under Wine a Windows test can still use the programs of the Linux system
// it runs on: the readers that check an archive (unzip, 7zz, Python's
// zipfile, bsdtar), and mount for a small full file system. Wine starts a
// Linux program from a Windows one but hands it neither the Windows pipes
// nor its exit code back, so the program runs from a small shell script
// that leaves its output and its exit code in files. On Windows itself the
// program is started by name, as on Linux.

#include <string>
#include <vector>

namespace testsupport {

// True when this Windows program runs under Wine.
bool underWine();

// The Linux path of the Windows path `path` under Wine
// (wine_get_unix_file_name); `path` itself elsewhere, or when Wine does not
// know it.
std::string hostPath(const std::string& path);

struct HostRun {
    bool started = false;  // the program could be started at all
    int exitCode = -1;
    std::string output;  // standard output and error, together
};

// Runs `command` (the program, found along PATH, and its arguments, UTF-8)
// and waits at most `timeoutSeconds` for it.
HostRun runOnHost(const std::vector<std::string>& command, int timeoutSeconds = 300);

}  // namespace testsupport
