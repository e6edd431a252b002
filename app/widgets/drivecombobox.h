#pragma once
// The volume selector: the mounted volumes that hold user data.

#include <QComboBox>

class DriveComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit DriveComboBox(QWidget* parent = nullptr);

    // The chosen volume's mount point.
    QString drive() const;

signals:
    void driveChanged();
};
