/*
 * Lists the mounted volumes that can hold a user's data and tells which of them a path lies on.
 * mountedVolumes reads the kernel's mount table and passes its text to volumesFromMountInfo, which
 * splits each line, drops system mounts and unlisted file systems, and works out a kind and a
 * label. Labels and the removable flag come from /dev and /sys, so the result depends on the
 * running machine as well as on the text. Nothing is kept between calls; volumeOf works by names
 * alone on the list it is given.
 */
#include "platform/volumes.h"

#include "platform/posix/mountinfo.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

namespace salvenda::platform {

namespace {

namespace fs = std::filesystem;

// Octal escapes of the mount table ("\040" for a space).
std::string unescapeOctal(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Three characters must follow the backslash, and all be octal digits: "\040" becomes 32,
        // a space. Any other backslash is copied as it is.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Hexadecimal escapes of udev's link names ("\x20" for a space).
std::string unescapeHex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits are checked before the conversion, since stoi throws on text that holds no
        // number.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x'
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

bool startsWithFolder(std::string_view path, std::string_view folder)
{
    // The root needs its own case: the test below would look for a separator right after "/", and
    // "/home" has an "h" there.
    if (folder == "/")
        return !path.empty() && path.front() == '/';
    // The match must end at a whole name: "/media" holds "/media/usb" but not "/mediathek".
    return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

// A volume's file system must be named exactly in one of these three tables; a type missing from
// all of them is left out of the list.
constexpr std::array kDiskFileSystems = {
    "ext2",    "ext3", "ext4",    "xfs", "btrfs", "vfat",     "exfat",  "ntfs",  "ntfs3",
    "fuseblk", "f2fs", "hfsplus", "zfs", "jfs",   "reiserfs", "nilfs2", "msdos", "fuse.fuse-zip",
};
constexpr std::array kNetworkFileSystems = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "fuse.rclone", "davfs", "fuse.davfs2", "afs", "ceph", "9p",
};
constexpr std::array kOpticalFileSystems = {"iso9660", "udf"};

template <size_t N> bool isOneOf(const std::string& value, const std::array<const char*, N>& names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return value == name; });
}

// System places whose mounts never hold the user's data.
bool isSystemPlace(const std::string& mountPoint)
{
    for (const char* place : {"/proc", "/sys", "/dev", "/boot", "/snap", "/var/lib/snapd", "/var/lib/docker",
                              "/var/lib/containers", "/tmp", "/var/tmp"}) {
        if (startsWithFolder(mountPoint, place))
            return true;
    }
    // /run holds runtime mounts; only the removable drives under /run/media count.
    return startsWithFolder(mountPoint, "/run") && !startsWithFolder(mountPoint, "/run/media");
}

std::map<std::string, std::string> labelsByDevice()
{
    std::map<std::string, std::string> labels;
    std::error_code error;
    // The links are resolved to the real device, which is the key the lookup uses. A missing
    // folder or a failed step ends the loop, and the labels found so far are returned.
    for (fs::directory_iterator it("/dev/disk/by-label", error), end; !error && it != end; it.increment(error)) {
        std::error_code linkError;
        const fs::path target = fs::canonical(it->path(), linkError);
        if (!linkError)
            labels[target.string()] = unescapeHex(it->path().filename().string());
    }
    return labels;
}

bool isRemovableDevice(const std::string& device)
{
    // Sources such as "server:/share" are no device nodes, so there is no flag to look up.
    if (device.rfind("/dev/", 0) != 0)
        return false;
    std::error_code error;
    const fs::path real = fs::canonical(device, error);
    if (error)
        return false;
    const fs::path block = fs::path("/sys/class/block") / real.filename();
    // A partition's flag lives on its parent disk.
    for (const fs::path& flag : {block / "removable", fs::canonical(block, error).parent_path() / "removable"}) {
        // For sdb1 the first path does not exist and the read fails; its link in /sys/class/block
        // leads to .../sdb/sdb1, so the second path is .../sdb/removable.
        std::ifstream in(flag);
        int removable = 0;
        if (in >> removable && removable == 1)
            return true;
    }
    return false;
}

}  // namespace

std::vector<Volume> volumesFromMountInfo(const std::string& mountInfo)
{
    const auto labels = labelsByDevice();
    std::vector<Volume> volumes;
    std::istringstream lines(mountInfo);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mountPoint, options, field;
        if (!(fields >> id >> parent >> numbers >> root >> mountPoint >> options))
            continue;
        // The number of optional fields varies, so they are skipped up to the "-". A line that
        // ends without one fails the next check and is passed over.
        while (fields >> field && field != "-") { }
        Volume volume;
        if (field != "-" || !(fields >> volume.fileSystem >> volume.device))
            continue;
        volume.mountPoint = unescapeOctal(mountPoint);
        volume.device = unescapeOctal(volume.device);

        const bool network = isOneOf(volume.fileSystem, kNetworkFileSystems);
        const bool optical = isOneOf(volume.fileSystem, kOpticalFileSystems);
        if (!network && !optical && !isOneOf(volume.fileSystem, kDiskFileSystems))
            continue;  // memory, kernel, overlay and image file systems
        if (isSystemPlace(volume.mountPoint))
            continue;

        // The order decides: a network share or a disc mounted under /media keeps its own kind and
        // is not called removable. The device's flag is asked last, as it means reading files.
        // What matches nothing keeps the kind a new Volume starts with.
        if (network)
            volume.kind = VolumeKind::Network;
        else if (optical)
            volume.kind = VolumeKind::Optical;
        else if (startsWithFolder(volume.mountPoint, "/media") || startsWithFolder(volume.mountPoint, "/run/media")
                 || isRemovableDevice(volume.device))
            volume.kind = VolumeKind::Removable;

        std::error_code error;
        // The table may name a device by a link, while labels are kept by real path. A source that
        // can't be resolved is looked up as it is written.
        const fs::path real = fs::canonical(volume.device, error);
        if (const auto found = labels.find(error ? volume.device : real.string()); found != labels.end())
            volume.label = found->second;

        // A mount point mounted again hides what was there before.
        volumes.erase(std::remove_if(volumes.begin(), volumes.end(),
                                     [&](const Volume& v) { return v.mountPoint == volume.mountPoint; }),
                      volumes.end());
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::vector<Volume> mountedVolumes()
{
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<Volume> volumes = volumesFromMountInfo(text.str());
    // The root is missing when its file system was dropped above, as an overlay is, or when the
    // table could not be read. An entry with only its mount point set then goes first, so the list
    // is never empty.
    if (std::none_of(volumes.begin(), volumes.end(), [](const Volume& v) { return v.mountPoint == "/"; })) {
        Volume root;
        root.mountPoint = "/";
        volumes.insert(volumes.begin(), root);
    }
    return volumes;
}

std::string volumeOf(const std::string& path, const std::vector<Volume>& volumes)
{
    std::string best = "/";
    for (const Volume& volume : volumes) {
        // The longest mount point wins, whatever the order of the list: for "/media/usb/a.txt",
        // "/media/usb" beats "/". A path under none of them, a relative one included, gives "/".
        if (startsWithFolder(path, volume.mountPoint) && volume.mountPoint.size() > best.size())
            best = volume.mountPoint;
    }
    return best;
}

}  // namespace salvenda::platform
