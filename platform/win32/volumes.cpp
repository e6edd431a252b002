#include "platform/volumes.h"

#include "platform/win32/widepath.h"

#include <cwctype>

namespace salvenda::platform {

namespace {

VolumeKind kindOf(UINT type)
{
    switch (type) {
    case DRIVE_REMOVABLE:
        return VolumeKind::Removable;
    case DRIVE_REMOTE:
        return VolumeKind::Network;
    case DRIVE_CDROM:
        return VolumeKind::Optical;
    default:
        return VolumeKind::Fixed;
    }
}

// Drive letters and folder names compare without regard to letter case.
bool startsWithFolder(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.size() < folder.size())
        return false;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        const auto a = static_cast<unsigned char>(path[i]);
        const auto b = static_cast<unsigned char>(folder[i]);
        const bool separators = (a == '\\' || a == '/') && (b == '\\' || b == '/');
        if (!separators && std::towlower(a) != std::towlower(b))
            return false;
    }
    return path.size() == folder.size() || folder.back() == '\\' || folder.back() == '/' || path[folder.size()] == '\\'
           || path[folder.size()] == '/';
}

}  // namespace

std::vector<Volume> mountedVolumes()
{
    std::vector<Volume> volumes;
    wchar_t drives[512] = {};
    const DWORD size = ::GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives) - 1), drives);
    for (const wchar_t* root = drives; size > 0 && size < std::size(drives) && *root; root += wcslen(root) + 1) {
        const UINT type = ::GetDriveTypeW(root);
        if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR)
            continue;
        Volume volume;
        volume.mountPoint = win32::toUtf8(root);
        volume.kind = kindOf(type);
        wchar_t device[MAX_PATH] = {};
        const std::wstring letter(root, 2);  // "C:"
        if (::QueryDosDeviceW(letter.c_str(), device, MAX_PATH))
            volume.device = win32::toUtf8(device);
        // An empty drive (no disc, no card) answers nothing: it stays, unnamed.
        wchar_t label[MAX_PATH + 1] = {};
        wchar_t fileSystem[MAX_PATH + 1] = {};
        const UINT oldMode = ::SetErrorMode(SEM_FAILCRITICALERRORS);
        if (::GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1)) {
            volume.label = win32::toUtf8(label);
            volume.fileSystem = win32::toUtf8(fileSystem);
        }
        ::SetErrorMode(oldMode);
        volumes.push_back(std::move(volume));
    }
    if (volumes.empty()) {
        Volume system;
        system.mountPoint = "C:\\";
        volumes.push_back(system);
    }
    return volumes;
}

std::string volumeOf(const std::string& path, const std::vector<Volume>& volumes)
{
    std::string best;
    for (const Volume& volume : volumes) {
        if (startsWithFolder(path, volume.mountPoint) && volume.mountPoint.size() > best.size())
            best = volume.mountPoint;
    }
    if (best.empty())
        best = path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) + "\\" : std::string("\\");
    return best;
}

}  // namespace salvenda::platform
