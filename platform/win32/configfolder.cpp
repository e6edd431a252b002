#include "platform/configfolder.h"

#include "platform/win32/widepath.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

namespace salvenda::platform {

namespace {

struct TaskMemFree {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

}  // namespace

SystemError userConfigFolder(std::string& folder)
{
    folder.clear();
    PWSTR found = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &found);
    // Freed whether or not the call succeeded, as its contract asks.
    const std::unique_ptr<wchar_t, TaskMemFree> owned(found);
    if (FAILED(result)) {
        const DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : DWORD(result);
        return SystemError::fromWindows(code, "%APPDATA%");
    }
    std::wstring path(owned.get());
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    folder = win32::toUtf8(path);
    return {};
}

}  // namespace salvenda::platform
