#include "support/nodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

bool makeLink(const std::string& target, const std::string& link, bool)
{
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool setModificationTime(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds)
{
    const struct timespec times[2] = {{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)},
                                      {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace testsupport
