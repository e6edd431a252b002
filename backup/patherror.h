#pragma once
// A failure that ends an engine operation on one path: a check of the path
// that did not pass, or a refusal of the system. what() is the message in its
// final wording; the path and the system's error code come with it, so the
// window can put them into its own words.

#include <stdexcept>
#include <string>

namespace salvenda::backup {

class PathError : public std::runtime_error {
public:
    PathError(const std::string& message, std::string path, int code = 0)
        : std::runtime_error(message)
        , m_path(std::move(path))
        , m_code(code)
    { }

    // The path the operation was given.
    const std::string& path() const noexcept { return m_path; }
    // The system's error code; 0 when a check of the path text failed.
    int code() const noexcept { return m_code; }

private:
    std::string m_path;
    int m_code;
};

}  // namespace salvenda::backup
