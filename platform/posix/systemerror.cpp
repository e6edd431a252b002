/*
 * Turns errno codes into SystemError values, and those into UTF-8 text to show. Error codes from
 * the standard library go straight on to fromErrno, while a bare condition first gets a typical
 * errno, so that it can have a text too. message() asks the C library for the text of a Posix code
 * and converts it from the locale's encoding; a Windows code gives only its number. The text
 * follows the locale in force at the time of the call.
 */
#include "platform/systemerror.h"

#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace salvenda::platform {

namespace {

// `text` in the encoding of the user's locale, as UTF-8.
std::string localToUtf8(const std::string& text)
{
    const char* codeset = ::nl_langinfo(CODESET);
    // ANSI_X3.4-1968 is plain ASCII, whose bytes are UTF-8 as they stand, so neither encoding
    // needs converting.
    if (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
        return text;
    std::string out;
    std::mbstate_t state {};
    for (std::size_t at = 0; at < text.size();) {
        wchar_t c = 0;
        const std::size_t used = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
        // An invalid (-1) or cut-off (-2) sequence costs one byte and gives one "?". The state is
        // cleared because it can't be relied on after a failure.
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            out += '?';
            state = {};
            ++at;
            continue;
        }
        // mbrtowc returns 0 for a null character; without the step of 1 the loop would stay there
        // for good.
        at += used == 0 ? 1 : used;
        const auto u = static_cast<std::uint32_t>(c);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::string strerrorText(int code)
{
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return ::strerror_r(code, buffer, sizeof buffer);
#else
    if (::strerror_r(code, buffer, sizeof buffer) != 0)
        return "error " + std::to_string(code);
    return buffer;
#endif
}

int usualErrno(SystemError::Condition condition)
{
    using Condition = SystemError::Condition;
    switch (condition) {
    case Condition::NotFound:
        return ENOENT;
    case Condition::AccessDenied:
        return EACCES;
    case Condition::NoSpace:
        return ENOSPC;
    case Condition::IsLink:
        return ELOOP;
    case Condition::NotAFolder:
        return ENOTDIR;
    case Condition::IsAFolder:
        return EISDIR;
    case Condition::AlreadyExists:
        return EEXIST;
    case Condition::NameTooLong:
        return ENAMETOOLONG;
    case Condition::NotSupported:
        return ENOTSUP;
    case Condition::Busy:
        return EBUSY;
    case Condition::Interrupted:
        return EINTR;
    case Condition::Other:
        return EIO;
    // These two have no errno that fits; the 0 makes usualFor return an empty SystemError.
    case Condition::None:
    case Condition::NotAFile:
        break;
    }
    return 0;
}

}  // namespace

SystemError SystemError::fromErrorCode(const std::error_code& error, std::string path)
{
    // Both the generic and the system category hold errno values here.
    return fromErrno(error.value(), std::move(path));
}

SystemError SystemError::usualFor(Condition condition)
{
    const int code = usualErrno(condition);
    return code == 0 ? SystemError() : fromErrno(code);
}

std::string SystemError::message() const
{
    switch (m_system) {
    case System::None:
        return {};
    case System::Posix:
        return localToUtf8(strerrorText(static_cast<int>(m_code)));
    case System::Windows:
        break;
    }
    // Only a Windows system has the texts of its codes.
    return "Windows error " + std::to_string(m_code);
}

}  // namespace salvenda::platform
