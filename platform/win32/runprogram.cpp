#include "platform/runprogram.h"

#include "platform/commandline.h"
#include "platform/systemerror.h"
#include "platform/win32/widepath.h"

#include <algorithm>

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

ProgramResult runProgram(const std::vector<std::string>& arguments, std::chrono::milliseconds limit)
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

    // An anonymous pipe has no waiting with a time limit: what it holds is
    // looked at and read, and the child waited for a moment, in turn, until
    // the child ends or its time is up. A program it left running that
    // still holds the pipe is not waited for.
    const auto readWaiting = [&] {
        char buffer[4096];
        DWORD waiting = 0;
        while (::PeekNamedPipe(output.get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
            DWORD got = 0;
            if (!::ReadFile(output.get(), buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr) || got == 0)
                return;
            result.output.append(buffer, got);
        }
    };
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(std::max<long long>(0, limit.count()));
    for (;;) {
        readWaiting();
        const ULONGLONG now = ::GetTickCount64();
        const DWORD slice = now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50));
        if (::WaitForSingleObject(child.get(), slice) == WAIT_OBJECT_0) {
            readWaiting();
            DWORD code = 0;
            if (::GetExitCodeProcess(child.get(), &code))
                result.exitCode = static_cast<int>(code);
            break;
        }
        if (::GetTickCount64() >= deadline) {
            ::TerminateProcess(child.get(), 1);
            ::WaitForSingleObject(child.get(), 5000);
            readWaiting();
            result.timedOut = true;
            break;
        }
    }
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
