#pragma once
// What the system said when it refused something: its own code, which system
// the code comes from, and the path it concerns. The platform layer makes
// these (POSIX from errno, Windows from GetLastError); the engine passes them
// on and decides by their named conditions, never by a system's numbers. The
// system's own text for the code, in the user's language, is message(): the
// window puts it next to its own words.
//
// The conditions are few on purpose: one for each decision the program makes
// on a refusal. errno values (a POSIX system's, or a C runtime's) and
// GetLastError values come down to them the way libarchive's la_dosmaperr
// maps Windows codes (ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND to
// NotFound, ERROR_ACCESS_DENIED to AccessDenied, ERROR_SHARING_VIOLATION to
// Busy, ERROR_DISK_FULL to NoSpace, ...); a code that none names is Other.
// Both tables (platform/systemerror.cpp) need no system header, errno by the
// C library's names and GetLastError by Windows' own numbers, so they hold on
// every system; each system's implementation file adds the texts of its
// codes, which code it reports for a condition, and how the standard
// library's error codes are to be read there.

#include <cstdint>
#include <string>
#include <system_error>

namespace salvenda::platform {

class SystemError {
public:
    enum class System : std::uint8_t {
        None,  // no system code (no error, or a refusal made by looking at a node)
        Posix,  // errno
        Windows,  // GetLastError
    };

    enum class Condition : std::uint8_t {
        None,  // no error
        NotFound,  // nothing at the path, or a folder on the way is missing
        AccessDenied,  // no right to do it (also a read-only file system)
        NoSpace,  // the disk or the quota is full
        IsLink,  // a link where a link is not followed
        NotAFolder,  // something else where a folder was expected, also on the way
        IsAFolder,  // a folder where a file was expected
        NotAFile,  // a pipe, socket or device where a regular file was expected
        AlreadyExists,  // something is in the way of a name to be made
        NameTooLong,  // a name or a whole path longer than the system takes
        NotSupported,  // the file system or the system cannot do it
        Busy,  // in use by another program, or locked
        Interrupted,  // given up on the way (a signal, a cancelled request)
        Other,  // any other refusal
    };

    // No error.
    SystemError() = default;

    // An errno value as a POSIX system (or a C runtime) reports it.
    static SystemError fromErrno(int code, std::string path = {});
    // A GetLastError value.
    static SystemError fromWindows(std::uint32_t code, std::string path = {});
    // The standard library's report of a system error (std::filesystem):
    // which system's codes it holds depends on the system it runs on.
    static SystemError fromErrorCode(const std::error_code& error, std::string path = {});
    // `condition` as this system reports it with its usual code (NoSpace is
    // ENOSPC here, ERROR_DISK_FULL on Windows); NotAFile, which no system
    // code names, has no code. The platform gives this where it refuses a
    // node by looking at it (a pipe where a file was expected), and tests
    // use it to stand in for a refusal they cannot provoke.
    static SystemError of(Condition condition, std::string path = {});

    System system() const { return m_system; }
    // The system's code; 0 when there is none.
    long code() const { return m_code; }
    Condition condition() const { return m_condition; }
    bool is(Condition condition) const { return m_condition == condition; }
    // The path the error concerns; empty when none was given.
    const std::string& path() const { return m_path; }
    SystemError withPath(std::string path) const;

    // The system's own text for the code (strerror after setlocale, or
    // FormatMessageW), in UTF-8; empty when there is no code.
    std::string message() const;

    explicit operator bool() const { return m_condition != Condition::None; }

private:
    SystemError(System system, long code, Condition condition, std::string path);
    // This system's usual code for `condition`, without a path; no error when
    // no code names the condition (each system's file).
    static SystemError usualFor(Condition condition);

    System m_system = System::None;
    long m_code = 0;
    Condition m_condition = Condition::None;
    std::string m_path;
};

// The condition's name in a few English words, for logs and test output.
const char* conditionName(SystemError::Condition condition);

}  // namespace salvenda::platform
