#include "platform/shellopen.h"

#include "platform/systemerror.h"
#include "platform/commandline.h"
#include "platform/win32/widepath.h"

#include <shellapi.h>

namespace salvenda::platform {

ShellOpenResult shellOpen(const std::string& target, const std::string& workingFolder, const std::string& opener)
{
    ShellOpenResult result;
    const std::wstring folder = win32::toWide(workingFolder);
    if (!opener.empty()) {
        // A given opener is started with the target as its one argument.
        std::wstring line = commandLineOf<wchar_t>({win32::toWide(opener), win32::toWide(target)});
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process {};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
            result.error = opener + ": " + SystemError::fromWindows(::GetLastError(), opener).message();
            return result;
        }
        const win32::UniqueHandle child(process.hProcess);
        const win32::UniqueHandle thread(process.hThread);
        result.started = true;
        return result;
    }
    const std::wstring file = win32::toWide(target);
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        result.error = target + ": " + SystemError::fromWindows(::GetLastError(), target).message();
        return result;
    }
    result.started = true;
    return result;
}

}  // namespace salvenda::platform
