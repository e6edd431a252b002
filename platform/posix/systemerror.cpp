#include "platform/systemerror.h"

#include <cstring>

namespace salvenda::platform {

std::string systemMessage(int errorCode)
{
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return ::strerror_r(errorCode, buffer, sizeof buffer);
#else
    if (::strerror_r(errorCode, buffer, sizeof buffer) != 0)
        return "error " + std::to_string(errorCode);
    return buffer;
#endif
}

}  // namespace salvenda::platform
