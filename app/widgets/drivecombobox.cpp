#include "widgets/drivecombobox.h"

#include "pathtext.h"
#include "pictures.h"

#include <QDir>

using salvenda::platform::Volume;
using salvenda::platform::VolumeKind;

namespace {
QString pictureOf(VolumeKind kind)
{
    switch (kind) {
    case VolumeKind::Removable:
        return QStringLiteral("unidad-extraible");
    case VolumeKind::Network:
        return QStringLiteral("unidad-red");
    case VolumeKind::Optical:
        return QStringLiteral("unidad-optica");
    case VolumeKind::Fixed:
        break;
    }
    return QStringLiteral("unidad-fija");
}
}  // namespace

DriveComboBox::DriveComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(false);
    setIconSize(QSize(14, 14));
    const std::vector<Volume> volumes = salvenda::platform::mountedVolumes();
    setVolumes(volumes);
    setDrive(fromUtf8Path(salvenda::platform::volumeOf(toUtf8Path(QDir::currentPath()), volumes)));
    connect(this, &QComboBox::activated, this, &DriveComboBox::driveChanged);
}

QString DriveComboBox::entryText(const Volume& volume)
{
    QString text = fromUtf8Path(volume.mountPoint);
    if (!volume.label.empty())
        text += QStringLiteral("  [%1]").arg(fromUtf8Text(volume.label));
    else if (volume.kind == VolumeKind::Network)
        text += QStringLiteral("  %1").arg(fromUtf8Path(volume.device));
    return text;
}

void DriveComboBox::setVolumes(const std::vector<Volume>& volumes)
{
    const QString chosen = drive();
    clear();
    for (const Volume& volume : volumes)
        addItem(Pictures::icon(pictureOf(volume.kind)), entryText(volume), fromUtf8Path(volume.mountPoint));
    if (!chosen.isEmpty())
        setDrive(chosen);
}

QString DriveComboBox::drive() const { return currentData().toString(); }

void DriveComboBox::setDrive(const QString& mountPoint)
{
    const int index = findData(mountPoint);
    if (index >= 0)
        setCurrentIndex(index);
}
