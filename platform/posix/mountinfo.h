#pragma once
// How a Linux system tells what is mounted: the mount table in the format of
// /proc/self/mountinfo. Reading it is apart from asking for it, so that a
// test can give it a table of its own.

#include "platform/volumes.h"

#include <string>
#include <vector>

namespace salvenda::platform {

// The volumes described by a mount table in the format of
// /proc/self/mountinfo, in the table's order (a mount point mounted twice
// is listed once, with its last mount). Labels and removability are looked
// up on this system.
std::vector<Volume> volumesFromMountInfo(const std::string& mountInfo);

}  // namespace salvenda::platform
