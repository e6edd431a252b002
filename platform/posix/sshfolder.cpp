#include "platform/sshfolder.h"

#include "platform/posix/userfolder.h"

namespace salvenda::platform {

std::string sshFolder()
{
    // No variable of its own: always under the home.
    std::string folder;
    if (posix::userFolder("", ".ssh", folder))
        return {};
    return folder;
}

}  // namespace salvenda::platform
