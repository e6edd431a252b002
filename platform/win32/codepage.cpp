#include "platform/codepage.h"

#include "platform/win32/widepath.h"

#include <climits>

namespace salvenda::platform {

unsigned legacyCodePage() { return ::GetACP(); }

std::optional<std::string> utf8FromLegacyCodePage(std::string_view bytes)
{
    if (bytes.empty())
        return std::string();
    if (bytes.size() > INT_MAX)
        return std::nullopt;
    const int size = static_cast<int>(bytes.size());
    const int units = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    if (units <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), units);
    return win32::toUtf8(wide);
}

}  // namespace salvenda::platform
