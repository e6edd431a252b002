#include "platform/systemerror.h"

#include "platform/win32/widepath.h"

#include <cstring>

namespace salvenda::platform {

namespace {

// The C runtime's text for an errno value, in the system's ANSI code page,
// as UTF-8.
std::string runtimeText(int code)
{
    const char* text = std::strerror(code);
    if (!text)
        return "error " + std::to_string(code);
    const int size = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 1)
        return text;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
    wide.resize(static_cast<std::size_t>(size - 1));
    return win32::toUtf8(wide);
}

std::string windowsText(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD size = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (size == 0 || !buffer)
        return "Windows error " + std::to_string(code);
    std::wstring text(buffer, size);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n'))
        text.pop_back();
    return win32::toUtf8(text);
}

DWORD usualCode(SystemError::Condition condition)
{
    using Condition = SystemError::Condition;
    switch (condition) {
    case Condition::NotFound:
        return ERROR_FILE_NOT_FOUND;
    case Condition::AccessDenied:
        return ERROR_ACCESS_DENIED;
    case Condition::NoSpace:
        return ERROR_DISK_FULL;
    case Condition::IsLink:
        return ERROR_CANT_ACCESS_FILE;
    case Condition::NotAFolder:
        return ERROR_DIRECTORY;
    case Condition::IsAFolder:
        return 336;  // ERROR_DIRECTORY_NOT_SUPPORTED
    case Condition::AlreadyExists:
        return ERROR_ALREADY_EXISTS;
    case Condition::NameTooLong:
        return ERROR_FILENAME_EXCED_RANGE;
    case Condition::NotSupported:
        return ERROR_NOT_SUPPORTED;
    case Condition::Busy:
        return ERROR_SHARING_VIOLATION;
    case Condition::Interrupted:
        return ERROR_OPERATION_ABORTED;
    case Condition::Other:
        return ERROR_GEN_FAILURE;
    case Condition::None:
    case Condition::NotAFile:
        break;
    }
    return 0;
}

}  // namespace

SystemError SystemError::fromErrorCode(const std::error_code& error, std::string path)
{
    // The generic category holds the C runtime's errno values; the system
    // category GetLastError values.
    if (error.category() == std::generic_category())
        return fromErrno(error.value(), std::move(path));
    return fromWindows(static_cast<std::uint32_t>(error.value()), std::move(path));
}

SystemError SystemError::usualFor(Condition condition)
{
    const DWORD code = usualCode(condition);
    return code == 0 ? SystemError() : fromWindows(code);
}

std::string SystemError::message() const
{
    switch (m_system) {
    case System::None:
        return {};
    case System::Posix:
        return runtimeText(static_cast<int>(m_code));
    case System::Windows:
        return windowsText(static_cast<DWORD>(m_code));
    }
    return {};
}

}  // namespace salvenda::platform
