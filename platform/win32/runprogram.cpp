#include "platform/runprogram.h"

#include "platform/systemerror.h"
#include "platform/win32/commandline.h"
#include "platform/win32/widepath.h"

namespace salvenda::platform {

ProgramResult runProgram(const std::vector<std::string>& arguments)
{
    ProgramResult result;
    if (arguments.empty()) {
        result.error = SystemError::fromWindows(ERROR_INVALID_PARAMETER).message();
        return result;
    }
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments)
        wide.push_back(win32::toWide(argument));
    std::wstring line = win32::commandLineOf(wide);

    SECURITY_ATTRIBUTES inherit {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        result.error = SystemError::fromWindows(::GetLastError()).message();
        return result;
    }
    const win32::UniqueHandle output(readEnd);
    win32::UniqueHandle childOutput(writeEnd);
    ::SetHandleInformation(output.get(), HANDLE_FLAG_INHERIT, 0);
    const win32::UniqueHandle nothing = win32::ownHandle(
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.get();
    startup.hStdOutput = childOutput.get();
    startup.hStdError = childOutput.get();
    PROCESS_INFORMATION process {};
    // No application name: the system looks the first word up in PATH.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &process)) {
        result.error = SystemError::fromWindows(::GetLastError(), arguments[0]).message();
        return result;
    }
    const win32::UniqueHandle child(process.hProcess);
    const win32::UniqueHandle thread(process.hThread);
    result.started = true;
    childOutput.reset();  // the child holds its own; the pipe ends when it ends

    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(output.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        result.output.append(buffer, got);
    ::WaitForSingleObject(child.get(), INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(child.get(), &code))
        result.exitCode = static_cast<int>(code);
    return result;
}

}  // namespace salvenda::platform
