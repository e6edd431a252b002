#pragma once
// The one reading of a POSIX stat record as a NodeInfo, shared by the
// examination of single nodes and the reading of folders.

#include "platform/fileaccess.h"

#include <sys/stat.h>

namespace salvenda::platform {

NodeInfo nodeInfoOf(const struct stat& st);

}  // namespace salvenda::platform
