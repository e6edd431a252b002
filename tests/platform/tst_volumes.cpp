// What platform/volumes.h promises: the volumes there are now, the root
// among them, each a full path listed once, and the volume that holds a
// path (the mount table's reading is tested in posix/tst_mountinfo.cpp).

#include "platform/programfolder.h"
#include "platform/volumes.h"

#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using salvenda::platform::Volume;
using salvenda::platform::VolumeKind;

class tst_Volumes : public QObject {
    Q_OBJECT
private slots:
    void volumeOfPath_data();
    void volumeOfPath();
    void mountedVolumesHaveTheRoot();
    void mountedVolumesAreFullPathsListedOnce();
    void everyPathLiesOnAVolume();
};

void tst_Volumes::volumeOfPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("volume");
#ifdef Q_OS_WIN
    // Drives and a share's root; letters in either case, either separator.
    QTest::newRow("drive root") << "C:\\"
                                << "C:\\";
    QTest::newRow("on a drive") << "C:\\Users\\ana"
                                << "C:\\";
    QTest::newRow("small letter") << "d:\\fotos"
                                  << "D:\\";
    QTest::newRow("forward slashes") << "D:/fotos"
                                     << "D:\\";
    QTest::newRow("a drive not listed") << "E:\\x"
                                        << "E:\\";
    QTest::newRow("on a share") << "\\\\srv\\datos\\obra"
                                << "\\\\srv\\datos\\";
    QTest::newRow("a name that only starts like the share") << "\\\\srv\\datosx"
                                                            << "\\";
#else
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("on root") << "/etc/ssh"
                             << "/";
    QTest::newRow("home itself") << "/home"
                                 << "/home";
    QTest::newRow("in home") << "/home/ana/Documentos"
                             << "/home";
    QTest::newRow("name that only starts like a mount") << "/homework"
                                                        << "/";
    QTest::newRow("nested mount wins") << "/home/ana/usb/fotos"
                                       << "/home/ana/usb";
    QTest::newRow("with a trailing separator") << "/home/"
                                               << "/home";
    QTest::newRow("a name that only starts like a nested mount") << "/home/ana/usbx"
                                                                 << "/home";
#endif
}

void tst_Volumes::volumeOfPath()
{
    QFETCH(QString, path);
    QFETCH(QString, volume);
    std::vector<Volume> volumes(3);
#ifdef Q_OS_WIN
    volumes[0].mountPoint = "C:\\";
    volumes[1].mountPoint = "D:\\";
    volumes[2].mountPoint = "\\\\srv\\datos\\";
#else
    volumes[0].mountPoint = "/";
    volumes[1].mountPoint = "/home";
    volumes[2].mountPoint = "/home/ana/usb";
#endif
    QCOMPARE(QString::fromStdString(salvenda::platform::volumeOf(path.toStdString(), volumes)), volume);
}

void tst_Volumes::mountedVolumesHaveTheRoot()
{
    const std::vector<Volume> volumes = salvenda::platform::mountedVolumes();
#ifdef Q_OS_WIN
    // The root here is the drive that holds the system.
    wchar_t windows[MAX_PATH] = {};
    QVERIFY(::GetSystemWindowsDirectoryW(windows, MAX_PATH) >= 3);
    const std::string root = QString::fromWCharArray(windows, 3).toUpper().toStdString();
#else
    const std::string root = "/";
#endif
    QVERIFY2(std::any_of(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.mountPoint == root; }),
             root.c_str());
    for (const Volume& v : volumes)
        QVERIFY2(v.mountPoint.rfind("/proc", 0) != 0 && v.mountPoint.rfind("/sys", 0) != 0, v.mountPoint.c_str());
}

void tst_Volumes::mountedVolumesAreFullPathsListedOnce()
{
    const std::vector<Volume> volumes = salvenda::platform::mountedVolumes();
    QStringList points;
    for (const Volume& v : volumes) {
        QVERIFY2(salvenda::platform::isFullPath(v.mountPoint), v.mountPoint.c_str());
        points << QString::fromStdString(v.mountPoint);
    }
    QCOMPARE(points.removeDuplicates(), qsizetype(0));
}

void tst_Volumes::everyPathLiesOnAVolume()
{
    const std::vector<Volume> volumes = salvenda::platform::mountedVolumes();
    const std::string here = QDir::toNativeSeparators(QDir::currentPath()).toStdString();
    const std::string volume = salvenda::platform::volumeOf(here, volumes);
    QVERIFY2(std::any_of(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.mountPoint == volume; }),
             volume.c_str());
    QVERIFY2(here.compare(0, volume.size(), volume) == 0, (here + " on " + volume).c_str());
}

QTEST_GUILESS_MAIN(tst_Volumes)
#include "tst_volumes.moc"
