/*
 * Finds archives by the label in their ZIP comment and joins them with those of the folder list.
 * archivesIn scans one place through collect, with labelledFolder deciding which files count.
 * foldersWithArchives first asks findArchive about the listed folders, then adds what archivesIn
 * finds in the single place chosen by placeOfArchives. Two sets shared by both passes, of archive
 * paths and folder keys, keep a later find from repeating an earlier one.
 */
#include "backup/archivesfound.h"

#include "backup/archiveindex.h"
#include "backup/archivelabel.h"
#include "backup/archivename.h"
#include "backup/utf8.h"
#include "platform/fileaccess.h"
#include "platform/programfolder.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

namespace salvenda::backup {

namespace {

std::string join(const std::string& folder, const std::string& name)
{
    return folder + std::string(platform::separatorAfter(folder)) + name;
}

bool isZipName(const std::string& name)
{
    // A bare ".zip" is refused: something must stand before the extension.
    if (name.size() <= 4)
        return false;
    std::string end = name.substr(name.size() - 4);
    // Only ASCII letters are lowered, so "A.ZIP" matches whatever the locale.
    std::transform(end.begin(), end.end(), end.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return end == ".zip";
}

// A drive subfolder's name: one ASCII letter (archivename.h).
bool isDriveFolderName(const std::string& name)
{
    return name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The folder the archive at `path` is labelled as holding; none when it is
// not an archive of ours. The label is outside input: only a full folder
// path without control characters is taken.
std::optional<std::string> labelledFolder(const std::string& path)
{
    platform::SystemError error;
    // A folder that happens to be named "x.zip" stops here, before any attempt to read an index.
    if (platform::examineNode(path, error).type != platform::NodeType::Regular || error)
        return std::nullopt;
    const ArchiveIndex index = readArchiveIndex(path, error);
    if (!index.readable)
        return std::nullopt;
    const std::optional<ArchiveLabel> label = parseArchiveLabel(index.comment);
    if (!label || label->folder.empty() || hasControlCharacter(label->folder) || !platform::isFullPath(label->folder))
        return std::nullopt;
    return label->folder;
}

// The archives of ours directly in `folder`, added to `out`; false when the
// folder cannot be read. `drives`: also those of its drive subfolders.
bool collect(const std::string& folder, bool drives, std::vector<FoundArchive>& out)
{
    std::vector<std::string> names;
    // A true result is an error. The names are gathered first, so no archive is opened while the
    // listing is still under way.
    if (platform::listFolder(folder, [&](const std::string& name) { names.push_back(name); }))
        return false;
    for (const std::string& name : names) {
        const std::string path = join(folder, name);
        if (isZipName(name)) {
            if (std::optional<std::string> labelled = labelledFolder(path))
                out.push_back({std::move(*labelled), path});
        } else if (drives && isDriveFolderName(name)) {
            // The inner call passes false, so the search ends one level down. Its result is
            // ignored: an unreadable drive subfolder does not spoil what the place itself gave.
            platform::SystemError error;
            if (platform::examineNode(path, error).type == platform::NodeType::Folder)
                collect(path, false, out);
        }
    }
    return true;
}

// Works on the text alone: "/b/./x.zip" and "/b/x.zip" share a key, but links are not resolved.
std::string samePathKey(const std::string& path) { return utf8FromPath(pathFromUtf8(path).lexically_normal()); }

}  // namespace

std::vector<FoundArchive> archivesIn(const std::string& place)
{
    std::vector<FoundArchive> out;
    if (place.empty())
        return out;
    collect(place, true, out);
    // The archive path breaks ties, so of two archives labelled with one folder
    // foldersWithArchives keeps the same one every time.
    std::sort(out.begin(), out.end(), [](const FoundArchive& a, const FoundArchive& b) {
        return std::tie(a.folder, a.archive) < std::tie(b.folder, b.archive);
    });
    return out;
}

std::optional<ArchiveSource> placeOfArchives(const std::string& backupFolder, const std::vector<std::string>& mirrors)
{
    // A readable backup folder wins even when it holds no archive; the mirrors are then not tried.
    // Its mirror number is -1.
    if (!backupFolder.empty() && !platform::listFolder(backupFolder, [](const std::string&) {}))
        return ArchiveSource {backupFolder, {}, -1};
    // Blank mirrors find nothing but still count: with {"", "/m"} a hit in "/m" gives 1.
    for (std::size_t i = 0; i < mirrors.size(); ++i) {
        if (!archivesIn(mirrors[i]).empty())
            return ArchiveSource {mirrors[i], {}, static_cast<int>(i)};
    }
    return std::nullopt;
}

std::vector<FolderArchive> foldersWithArchives(const std::vector<std::string>& folders, const std::string& backupFolder,
                                               const std::vector<std::string>& mirrors)
{
    std::vector<FolderArchive> out;
    std::set<std::string> archives;  // each archive once
    std::set<std::string> shown;  // the folders shown, by folderKey
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        // A folder skipped here is not entered in `shown`, so the second pass may still add it
        // from its label, as not listed.
        std::optional<ArchiveSource> source = findArchive(folder, backupFolder, mirrors);
        if (!source || !archives.insert(samePathKey(source->archive)).second)
            continue;
        shown.insert(folderKey(folder));
        out.push_back({folder, std::move(*source), true});
    }
    const std::optional<ArchiveSource> place = placeOfArchives(backupFolder, mirrors);
    if (!place)
        return out;
    for (FoundArchive& found : archivesIn(place->place)) {
        if (!shown.insert(folderKey(found.folder)).second || !archives.insert(samePathKey(found.archive)).second)
            continue;
        // The strings are moved only now, after both keys were taken from them.
        out.push_back(
            {std::move(found.folder), ArchiveSource {place->place, std::move(found.archive), place->mirror}, false});
    }
    return out;
}

}  // namespace salvenda::backup
