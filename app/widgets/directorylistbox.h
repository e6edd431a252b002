#pragma once
// The folder tree: the current folder, its ancestors and its subfolders.

#include <QListWidget>

class DirectoryListBox : public QListWidget
{
    Q_OBJECT
public:
    explicit DirectoryListBox(QWidget* parent = nullptr);

    QString directory() const { return m_directory; }

signals:
    void directoryChanged();

private:
    QString m_directory;
};
