#include "platform/sshfolder.h"

#include "platform/win32/widepath.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <memory>

namespace salvenda::platform {

namespace {

struct TaskMemFree {
    void operator()(wchar_t* text) const { ::CoTaskMemFree(text); }
};

}  // namespace

std::string sshFolder()
{
    // %USERPROFILE% as the process sees it (OpenSSH for Windows reads it
    // too), else the profile folder the system knows.
    std::wstring home;
    if (const wchar_t* value = ::_wgetenv(L"USERPROFILE"); value && *value)
        home = value;
    else {
        PWSTR found = nullptr;
        const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &found);
        const std::unique_ptr<wchar_t, TaskMemFree> owned(found);
        if (FAILED(result) || !owned)
            return {};
        home = owned.get();
    }
    while (home.size() > 3 && (home.back() == L'\\' || home.back() == L'/'))
        home.pop_back();
    return win32::toUtf8(home) + "/.ssh";
}

}  // namespace salvenda::platform
