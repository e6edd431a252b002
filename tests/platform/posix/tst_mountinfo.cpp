// Which mounts of a Linux mount table are the user's volumes, and of what
// kind.

#include "platform/posix/mountinfo.h"

#include <QtTest>

using salvenda::platform::Volume;
using salvenda::platform::VolumeKind;

class tst_MountInfo : public QObject {
    Q_OBJECT
private slots:
    void mountTableIsFiltered();
};

void tst_MountInfo::mountTableIsFiltered()
{
    const std::string table = "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
                              "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
                              "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
                              "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                              "28 27 254:1 / /home rw,relatime shared:1 - ext4 /dev/vdb rw\n"
                              "29 27 0:25 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                              "30 27 8:17 / /media/ana/MI\\040USB rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
                              "31 27 0:40 / /mnt/nas rw - nfs4 srv:/export rw\n"
                              "32 27 7:3 / /snap/core/123 ro - squashfs /dev/loop3 ro\n"
                              "33 27 0:50 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
                              "34 27 11:0 / /run/media/ana/DVD ro - iso9660 /dev/sr0 ro\n"
                              "35 27 0:60 / /mnt/ram rw - tmpfs tmpfs rw\n"
                              "36 27 0:61 / /mnt/nas rw - nfs4 srv:/export2 rw\n"
                              "garbage line\n";
    const std::vector<Volume> volumes = salvenda::platform::volumesFromMountInfo(table);
    QStringList points;
    for (const Volume& v : volumes)
        points.append(QString::fromStdString(v.mountPoint));
    QCOMPARE(points, (QStringList {"/", "/home", "/media/ana/MI USB", "/run/media/ana/DVD", "/mnt/nas"}));
    QCOMPARE(volumes[0].kind, VolumeKind::Fixed);
    QCOMPARE(volumes[2].kind, VolumeKind::Removable);
    QCOMPARE(volumes[3].kind, VolumeKind::Optical);
    QCOMPARE(volumes[4].kind, VolumeKind::Network);
    QCOMPARE(volumes[4].device, std::string("srv:/export2"));  // the later mount hides the earlier
}

QTEST_GUILESS_MAIN(tst_MountInfo)
#include "tst_mountinfo.moc"
