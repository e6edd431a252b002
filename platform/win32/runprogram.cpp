#include "platform/runprogram.h"

#include "platform/commandline.h"
#include "platform/systemerror.h"
#include "platform/win32/widepath.h"

namespace salvenda::platform {

namespace {

// The system's own programs (schtasks, ...) write their messages in the
// console's code page, the OEM one when they have no console.
std::string textOf(const std::string& bytes)
{
    if (bytes.empty())
        return bytes;
    const int size = static_cast<int>(bytes.size());
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0) > 0)
        return bytes;
    const int units = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, wide.data(), units);
    return win32::toUtf8(wide);
}

}  // namespace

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
    std::wstring line = commandLineOf(wide);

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
    result.output = textOf(result.output);
    return result;
}

std::string systemProgram(const std::string& name)
{
    wchar_t folder[MAX_PATH + 1];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return name;  // the system's search, as a last resort
    return win32::toUtf8(std::wstring_view(folder, length)) + "\\" + name;
}

}  // namespace salvenda::platform
