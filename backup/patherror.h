#pragma once
// A failure that ends an engine operation on one path: a check of the path
// that did not pass, or a refusal of the system. what() is the message in its
// final wording; the path and what the system said come with it, so the
// window can put them into its own words.

#include "platform/systemerror.h"

#include <stdexcept>
#include <string>

namespace salvenda::backup {

class PathError : public std::runtime_error {
public:
    PathError(const std::string& message, std::string path, platform::SystemError error = {})
        : std::runtime_error(message)
        , m_path(std::move(path))
        , m_error(std::move(error))
    { }

    // The path the operation was given.
    const std::string& path() const noexcept { return m_path; }
    // What the system said about the path.
    const platform::SystemError& error() const noexcept { return m_error; }

private:
    std::string m_path;
    platform::SystemError m_error;
};

}  // namespace salvenda::backup
