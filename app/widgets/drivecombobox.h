#pragma once
// The volume selector: a drop-down list of the mounted volumes that hold user
// data, each with a picture of its kind, its mount point and its label.
// drive() is the chosen volume's mount point; at start, the volume of the
// current folder. Every choice of an entry raises driveChanged().

#include "platform/volumes.h"

#include <QComboBox>

#include <vector>

class DriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit DriveComboBox(QWidget* parent = nullptr);

    QString drive() const;
    // Chooses the entry of this mount point, when there is one; raises no
    // driveChanged().
    void setDrive(const QString& mountPoint);

    // Lists these volumes instead of the mounted ones (tests), keeping the
    // chosen drive when it is still there.
    void setVolumes(const std::vector<salvenda::platform::Volume>& volumes);

    // The text an entry shows for a volume.
    static QString entryText(const salvenda::platform::Volume& volume);

signals:
    void driveChanged();
};
