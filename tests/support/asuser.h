#pragma once
// Running a piece of a test as an unprivileged user. CI runs as root, and root
// ignores file modes, so failures such as "permission denied" are only seen
// from a process that has given up its rights.

#include <functional>
#include <string>

namespace testsupport {

// The user and group the child becomes (nobody / nogroup).
constexpr unsigned kNobody = 65534;

// True when this process may drop to another user (it runs as root).
bool canDropPrivileges();

// Makes this process nobody: no supplementary groups, then the group, then
// the user. Only system calls, so it may also run between fork and exec (a
// QProcess child modifier, for a program started as nobody). False when a
// step failed; errno tells why.
bool dropToNobody();

struct ChildResult {
    bool ran = false;  // the child started and dropped its rights
    std::string report;  // what the child's function returned
    std::string failure;  // why the child could not run, or how it ended abnormally
};

// Forks; the child drops to nobody (setresgid, then setresuid), runs `body`
// and sends its returned text back to the parent. The child never returns
// into the caller's code: it ends with _exit. Fixtures the child must reach
// belong in a world-traversable folder (see worldTempDir).
ChildResult runAsNobody(const std::function<std::string()>& body);

// A fresh folder under /tmp that every user may enter (mode 0755), owned by
// the caller. The caller removes it.
std::string worldTempDir(const std::string& prefix);

}  // namespace testsupport
