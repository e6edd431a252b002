#include "platform/poweroff.h"

#include "platform/systemerror.h"
#include "platform/win32/widepath.h"

namespace salvenda::platform {

namespace {

// The shutdown privilege, which every interactive user holds but which is
// off in a process's token until it is switched on.
SystemError enableShutdownPrivilege()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return SystemError::fromWindows(::GetLastError());
    const win32::UniqueHandle owned(token);
    TOKEN_PRIVILEGES privileges {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid))
        return SystemError::fromWindows(::GetLastError());
    // Succeeds also when the privilege was not there to switch on; only the
    // last error tells.
    ::AdjustTokenPrivileges(owned.get(), FALSE, &privileges, 0, nullptr, nullptr);
    return SystemError::fromWindows(::GetLastError());
}

}  // namespace

// Windows has no separate command to fall back on: ExitWindowsEx is the
// system's own way, and its refusal is final.
std::vector<std::string> SystemPowerOff::defaultFallbackCommand() { return {}; }

SystemPowerOff::SystemPowerOff()
    : SystemPowerOff(Options())
{ }

SystemPowerOff::SystemPowerOff(Options options)
    : m_options(std::move(options))
{ }

PowerOffAnswer SystemPowerOff::requestPowerOff()
{
    PowerOffAnswer answer;
    answer.route = PowerOffAnswer::Route::System;
    if (const SystemError error = enableShutdownPrivilege()) {
        answer.detail = error.message();
        return answer;
    }
    // The ordinary way: programs are asked to close and may hold it up.
    if (!::ExitWindowsEx(EWX_POWEROFF, SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_FLAG_PLANNED)) {
        answer.detail = SystemError::fromWindows(::GetLastError()).message();
        return answer;
    }
    answer.accepted = true;
    return answer;
}

}  // namespace salvenda::platform
