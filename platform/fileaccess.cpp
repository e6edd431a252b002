#include "platform/fileaccess.h"

// What every system's file access does alike: moving and dropping an open
// file (each system closes its own kind of descriptor in close()).

#include <utility>

namespace salvenda::platform {

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , path_(std::move(other.path_))
{ }

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

InputFile::~InputFile() { close(); }

}  // namespace salvenda::platform
