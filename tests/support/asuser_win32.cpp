// Windows has no user a test process could drop to by itself: the tests
// that need one skip there, as they do on Linux when not run as root.
#include "support/asuser.h"

#include <windows.h>

#include <atomic>
#include <filesystem>

namespace testsupport {

bool canDropPrivileges() { return false; }

bool dropToNobody() { return false; }

ChildResult runAsNobody(const std::function<std::string()>&)
{
    ChildResult result;
    result.failure = "no other user to run as on Windows";
    return result;
}

std::string worldTempDir(const std::string& prefix)
{
    static std::atomic<unsigned> counter {0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        const std::filesystem::path folder =
            base / (prefix + "-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) {
            const std::u8string text = folder.u8string();
            return std::string(text.begin(), text.end());
        }
        if (error)
            return {};
    }
}

}  // namespace testsupport
