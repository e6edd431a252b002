#include "platform/programfolder.h"

#include "platform/win32/widepath.h"

#include <vector>

namespace salvenda::platform {

std::string executablePath()
{
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            std::wstring path(buffer.data(), n);
            // The long form's prefix is the system's business, not the user's.
            if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
                path = L"\\\\" + path.substr(8);
            else if (path.rfind(L"\\\\?\\", 0) == 0)
                path = path.substr(4);
            return win32::toUtf8(path);
        }
        if (buffer.size() > 32768)
            return {};
        buffer.resize(buffer.size() * 2);  // cut short: try again with more room
    }
}

char pathSeparator() { return '\\'; }

std::string_view separatorAfter(std::string_view folder)
{
    const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/' || folder.back() == ':');
    return separated ? std::string_view() : std::string_view("\\");
}

bool isFullPath(const std::string& path)
{
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && path[1] == ':' && separator(path[2]))
        return true;
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::string folderOfFile(const std::string& path)
{
    const auto cut = path.find_last_of("\\/");
    if (cut == std::string::npos)
        return {};
    return path.substr(0, cut);
}

}  // namespace salvenda::platform
