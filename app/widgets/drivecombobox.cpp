#include "widgets/drivecombobox.h"

#include <QDir>

DriveComboBox::DriveComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(false);
    addItem(QDir::rootPath(), QDir::rootPath());
    connect(this, &QComboBox::activated, this, &DriveComboBox::driveChanged);
}

QString DriveComboBox::drive() const { return currentData().toString(); }
