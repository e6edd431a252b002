#pragma once
// The mounted volumes that hold user data, for the drive selector: the root,
// /home, and disks, removable drives and network shares mounted elsewhere.
// Kernel and system mounts (/proc, /sys, /dev, /run, snap images, overlays,
// memory file systems) are left out.

#include <string>
#include <vector>

namespace salvenda::platform {

enum class VolumeKind { Fixed, Removable, Network, Optical };

struct Volume {
    std::string mountPoint;  // "/", "/home", "/media/ana/USB"
    std::string device;  // "/dev/sda1", "//srv/share"
    std::string fileSystem;  // "ext4", "vfat", "nfs4", ...
    std::string label;  // the volume's label, or empty
    VolumeKind kind = VolumeKind::Fixed;
};

// The volumes described by a mount table in the format of
// /proc/self/mountinfo, in the table's order (a mount point mounted twice
// is listed once, with its last mount). Labels and removability are looked
// up on this system.
std::vector<Volume> volumesFromMountInfo(const std::string& mountInfo);

// The volumes mounted now. At least the root, even when the mount table
// cannot be read.
std::vector<Volume> mountedVolumes();

// The mount point among `volumes` that holds `path` (the longest one that
// is a leading part of it); "/" when none is.
std::string volumeOf(const std::string& path, const std::vector<Volume>& volumes);

}  // namespace salvenda::platform
