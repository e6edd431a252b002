#include "platform/filecopy.h"

// What every system's file copy does alike: the rename that ends a commit,
// and the copy in one call.

#include <utility>

namespace salvenda::platform {

CopyStatus PendingCopy::replaceDestination()
{
    if (SystemError error = m_file.commit()) {
        // After the rename only the folder's flush can have failed: the copy
        // is in place, but not known to be on the disk.
        CopyStatus status;
        status.step = m_file.replaced() ? CopyStep::Finish : CopyStep::Replace;
        status.error = std::move(error);
        discard();
        return status;
    }
    return {};
}

CopyStatus replaceWithCopy(const std::string& source, const std::string& destination, const CopyProgress& progress)
{
    PendingCopy pending;
    const CopyStatus written = writeCopy(source, destination, progress, pending);
    if (!written.ok())
        return written;
    return pending.commit();
}

}  // namespace salvenda::platform
