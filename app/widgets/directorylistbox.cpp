#include "widgets/directorylistbox.h"

#include <QDir>

DirectoryListBox::DirectoryListBox(QWidget* parent)
    : QListWidget(parent)
    , m_directory(QDir::currentPath())
{
}
