#pragma once
// The system's own text for an error code (errno on POSIX, GetLastError on
// Windows), as the engine puts it into its reports next to the path.

#include <string>

namespace salvenda::platform {

std::string systemMessage(int errorCode);

}  // namespace salvenda::platform
