#pragma once
// A folder's tree as an archive names it ("datos/", "datos/a.txt"), for the
// tests that compare what a kept date gives back with what the folder held:
// each entry's type, content (a link's target), permission bits and, for
// files and links, modification time.

#include "backup/versionformat.h"
#include "platform/fileaccess.h"

#include "support/files.h"
#include "support/nodes.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

struct TreeNode {
    salvenda::backup::ListedType type = salvenda::backup::ListedType::File;
    QByteArray content;  // a file's bytes, a link's target
    std::uint32_t permissions = 0;
    std::int64_t mtime = 0;  // files and links; 0 for a folder

    bool operator==(const TreeNode&) const = default;
};
using Tree = std::map<std::string, TreeNode>;

inline std::string nativePath(const QString& path) { return QDir::toNativeSeparators(path).toStdString(); }

// What lies in `parent`'s subfolder `top`, named as the archive names it;
// empty when there is no such folder. Windows keeps no Unix permissions:
// they count as 0 there.
inline Tree treeOf(const QString& parent, const QString& top)
{
    using salvenda::backup::ListedType;
    Tree tree;
    const QString root = parent + "/" + top;
    if (!QFileInfo::exists(root))
        return tree;
    salvenda::platform::SystemError error;
    tree[top.toStdString() + "/"] = {
        ListedType::Folder, {}, salvenda::platform::examineNode(nativePath(root), error).permissions & 07777, 0};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        std::string name = path.mid(parent.size() + 1).toStdString();
        const auto examined = salvenda::platform::examineNode(nativePath(path), error);
        TreeNode node;
        node.permissions = examined.permissions & 07777;
        if (info.isSymLink()) {
            node.type = ListedType::Link;
            node.content = QByteArray::fromStdString(std::filesystem::read_symlink(pathOf(nativePath(path))).string());
            node.mtime = examined.mtimeSeconds;
        } else if (info.isDir()) {
            node.type = ListedType::Folder;
            name += "/";
        } else {
            node.content = readFile(path);
            node.mtime = examined.mtimeSeconds;
        }
        tree[name] = node;
    }
#ifdef _WIN32
    for (auto& [name, node] : tree)
        node.permissions = 0;
#endif
    return tree;
}

// The first difference between two trees, in words; empty when they agree.
inline QString treeDifference(const Tree& a, const Tree& b)
{
    for (const auto& [name, node] : a) {
        const auto other = b.find(name);
        if (other == b.end())
            return QString::fromStdString("only in the first: " + name);
        if (!(other->second == node))
            return QString::fromStdString(
                "differs: " + name + " (" + node.content.left(40).toStdString() + ", " + std::to_string(node.mtime)
                + ", " + std::to_string(node.permissions) + " / " + other->second.content.left(40).toStdString() + ", "
                + std::to_string(other->second.mtime) + ", " + std::to_string(other->second.permissions) + ")");
    }
    for (const auto& [name, node] : b) {
        if (!a.count(name))
            return QString::fromStdString("only in the second: " + name);
    }
    return {};
}

// Writes `bytes` to `path` (its folder made first) with the modification
// time `mtime`; false when the time cannot be set.
inline bool writeFileAt(const QString& path, const QByteArray& bytes, std::int64_t mtime)
{
    writeFile(path, bytes);
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
           && file.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime);
}

}  // namespace testsupport
