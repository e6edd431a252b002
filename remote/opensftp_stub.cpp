// TEMPORARY, deleted when the SFTP store (remote/sftpstore.cpp) is merged:
// until then an SFTP mirror cannot be opened.
#include "remote/remotestore.h"

namespace salvenda::remote {

std::unique_ptr<RemoteStore> openSftpStore(const RemoteAddress&)
{
    throw RemoteError(Fault::Other, "SFTP mirrors are not built in yet");
}

}  // namespace salvenda::remote
