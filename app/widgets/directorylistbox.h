#pragma once
// The folder tree. For its current folder it lists, in this order: the root
// ("/"; on Windows the drive "C:\" or the share "\\server\share\"), one item
// for each folder between the root and the current folder, the current
// folder, and then the current folder's subfolders sorted without regard to
// case (hidden folders, whose names start with a dot, are left out). Each
// item's text is the folder's own name; the root's is the root's path. Paths
// are in the system's own form (backslashes on Windows).
//
// A double click on an item, or Enter on the selected item, makes that item's
// folder the current one and lists it afresh, which selects the new current
// folder and raises directoryChanged(). Moving the selection raises nothing.
// A folder that cannot be entered raises failed() with the reason, and the
// tree keeps its folder.

#include <QListWidget>
#include <QMap>
#include <QString>

class DirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    explicit DirectoryListBox(QWidget* parent = nullptr);

    // The current folder's full path.
    QString directory() const { return m_directory; }
    // Makes `path` the current folder and lists it afresh. Returns false,
    // after raising failed(), when the folder cannot be entered.
    bool setDirectory(const QString& path);

    // The mount point of the volume that holds the current folder.
    QString drive() const;
    // Opens the folder that was last current on the volume mounted at
    // `mountPoint` (its mount point when there was none). The volume of the
    // current folder changes nothing.
    void setDrive(const QString& mountPoint);

    // The full path of item `index`: "/" for the root, the current folder's
    // path cut after an ancestor, the current folder's path, or the current
    // folder's path, a "/" and a subfolder's name.
    QString itemPath(int index) const;

    // How far an item is indented, in steps.
    int itemLevel(int index) const;
    // The picture an item carries: "abierta", "actual" or "cerrada".
    QString itemKind(int index) const;

    static constexpr int kIndentStep = 10;

signals:
    void directoryChanged();
    void failed(const QString& message);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Fills the list for `path`; false with `reason` set when it cannot be read.
    bool list(const QString& path, QString* reason);
    void openItem(int index);

    QString m_directory;
    QMap<QString, QString> m_lastOnDrive;
};
