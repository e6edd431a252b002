#pragma once
// The volumes that hold the user's data, for the drive selector. A volume is
// one file system as the user reaches it: the place its files are found at
// (a mount point here, a drive or a share's root on Windows), what holds it,
// the label the user gave it and the kind of medium it is. The system's own
// places (kernel and memory file systems, system images, runtime mounts)
// are no volumes of the user's and are left out.

#include <string>
#include <vector>

namespace salvenda::platform {

enum class VolumeKind { Fixed, Removable, Network, Optical };

struct Volume {
    std::string mountPoint;  // where its files are: "/", "/home", "/media/ana/USB"
    std::string device;  // what holds it: "/dev/sda1", "//srv/share"
    std::string fileSystem;  // "ext4", "vfat", "nfs4", ...
    std::string label;  // the volume's label, or empty
    VolumeKind kind = VolumeKind::Fixed;
};

// The volumes there are now, in the order the system lists them, each place
// once. At least the root, even when the system cannot tell.
std::vector<Volume> mountedVolumes();

// The mount point among `volumes` that holds `path` (the longest one that
// is a leading part of it); "/" when none is.
std::string volumeOf(const std::string& path, const std::vector<Volume>& volumes);

}  // namespace salvenda::platform
