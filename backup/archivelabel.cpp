/*
 * Writes the label kept in an archive's ZIP comment, reads it back, and decides from it whether an
 * archive belongs to a given folder. archiveLabelText and parseArchiveLabel share the key
 * constants and the rule that the version line comes first. whoseArchive examines the path, reads
 * the archive's index and goes by the label when there is one; only without a label does it
 * compare the entry names with the folder's own name.
 */
#include "backup/archivelabel.h"

#include "backup/archiveindex.h"
#include "backup/archivename.h"
#include "platform/fileaccess.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace salvenda::backup {

namespace {

constexpr int kLabelVersion = 1;
const std::string kVersionKey = "salvenda";
const std::string kFolderKey = "carpeta";
const std::string kFingerprintKey = "huella";
const std::string kPackedKey = "fecha";

// One folder however it is spelled (archivename.h), here and in a label.
bool sameFolder(const std::string& a, const std::string& b, bool ignoreCase)
{
    // The caller's flag can only add case folding to the platform's rules, never take it away.
    platform::PathRules rules = platform::pathRules();
    rules.ignoreCase = rules.ignoreCase || ignoreCase;
    return folderKey(a, rules) == folderKey(b, rules);
}

// The name the folder's own entry has in its archive ("Documentos/"); empty
// for a root, whose entries have no common name.
std::string topName(const std::string& folder)
{
    const auto cut = folder.find_last_of("/\\");
    const std::string last = cut == std::string::npos ? folder : folder.substr(cut + 1);
    return last.empty() ? std::string() : last + "/";
}

}  // namespace

// The version line has to stay first, or parseArchiveLabel refuses the text. The folder is written
// without escaping, so it must hold no line break: what follows the break would be read as another
// line.
std::string archiveLabelText(const std::string& folder, const std::string& fingerprint,
                             std::optional<std::int64_t> packed)
{
    std::string text = kVersionKey + "=" + std::to_string(kLabelVersion) + "\n" + kFolderKey + "=" + folder + "\n";
    if (!fingerprint.empty())
        text += kFingerprintKey + "=" + fingerprint + "\n";
    // Tests whether a moment was given, not its value, so 0 is written too.
    if (packed)
        text += kPackedKey + "=" + std::to_string(*packed) + "\n";
    return text;
}

std::optional<ArchiveLabel> parseArchiveLabel(const std::string& comment)
{
    ArchiveLabel label;
    bool first = true;
    std::size_t start = 0;
    while (start < comment.size()) {
        std::size_t end = comment.find('\n', start);
        if (end == std::string::npos)
            end = comment.size();
        std::string line = comment.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        // Only the first "=" splits the line, so "carpeta=/a=b" gives the folder "/a=b".
        const auto equals = line.find('=');
        const std::string key = equals == std::string::npos ? line : line.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        if (first) {
            // Ours only when it starts with the version line.
            if (key != kVersionKey || value.empty()
                || !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
                return std::nullopt;
            // At most six digits are converted, which keeps std::stoi within the range of int:
            // "12345678" gives 123456.
            label.version = std::stoi(value.substr(0, 6));
            first = false;
        } else if (key == kFolderKey) {
            label.folder = value;
        } else if (key == kFingerprintKey) {
            label.fingerprint = value;
        } else if (key == kPackedKey) {
            std::int64_t seconds = 0;
            // The whole value must be a number: "12x" stops before the "x" and leaves `packed`
            // empty, while the rest of the label still counts.
            const auto read = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (read.ec == decltype(read.ec) {} && read.ptr == value.data() + value.size() && !value.empty())
                label.packed = seconds;
        }
    }
    // `first` is still true for an empty comment. A label that names no folder cannot tell whose
    // archive it is, so it counts as none.
    if (first || label.folder.empty())
        return std::nullopt;
    return label;
}

ArchiveOwnership whoseArchive(const std::string& archive, const std::string& folder, bool ignoreCase)
{
    platform::SystemError error;
    const platform::NodeInfo node = platform::examineNode(archive, error);
    if (error || node.type == platform::NodeType::Folder)
        return {ArchiveOwner::None, {}, {}, 0, {}};
    const ArchiveIndex index = readArchiveIndex(archive, error);
    if (!index.readable)
        return {ArchiveOwner::Unknown, {}, {}, 0, {}};
    // Entries whose sizes are not known add nothing, so the sum can be lower than the real
    // content.
    std::uint64_t contentBytes = 0;
    for (const CentralEntry& entry : index.entries)
        contentBytes += entry.complete ? entry.uncompressedSize : 0;
    if (const std::optional<ArchiveLabel> label = parseArchiveLabel(index.comment)) {
        if (sameFolder(label->folder, folder, ignoreCase))
            return {ArchiveOwner::ThisFolder, {}, label->fingerprint, contentBytes, label->packed};
        return {ArchiveOwner::OtherFolder, label->folder, {}, 0, {}};
    }
    const std::string top = topName(folder);
    // The "/" that ends `top` matters: with "Documentos/", an entry "Documentos2/x" does not
    // match.
    const bool laidOutAsOurs = std::all_of(index.names.begin(), index.names.end(), [&](const std::string& name) {
        return name.compare(0, top.size(), top) == 0;
    });
    if (!laidOutAsOurs)
        return {ArchiveOwner::Unknown, {}, {}, 0, {}};
    return {ArchiveOwner::ThisFolder, {}, {}, contentBytes, {}};
}

}  // namespace salvenda::backup
