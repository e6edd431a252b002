#include "support/asuser.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace testsupport {

bool canDropPrivileges() { return ::geteuid() == 0; }

bool dropToNobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0
           && ::setresuid(kNobody, kNobody, kNobody) == 0;
}

ChildResult runAsNobody(const std::function<std::string()>& body)
{
    ChildResult result;
    int fds[2];
    if (::pipe(fds) != 0) {
        result.failure = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.failure = std::string("fork: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string text;
        char tag = 'F';
        if (dropToNobody()) {
            tag = 'R';
            try {
                text = body();
            } catch (const std::exception& e) {
                text = std::string("exception: ") + e.what();
            } catch (...) {
                text = "unknown exception";
            }
        } else {
            text = std::string("could not drop privileges: ") + std::strerror(errno);
        }
        std::string message = tag + text;
        const char* p = message.data();
        size_t left = message.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        message.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (message.empty()) {
        result.failure =
            WIFSIGNALED(status) ? "child killed by signal " + std::to_string(WTERMSIG(status)) : "child sent nothing";
        return result;
    }
    if (message[0] == 'R') {
        result.ran = true;
        result.report = message.substr(1);
    } else {
        result.failure = message.substr(1);
    }
    return result;
}

std::string worldTempDir(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    ::chmod(buffer.data(), 0755);
    return buffer.data();
}

}  // namespace testsupport
