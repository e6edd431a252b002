#include "backup/archivename.h"

#include "backup/patherror.h"
#include "backup/utf8.h"
#include "backup/windowsnames.h"
#include "platform/systemerror.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace salvenda::backup {

namespace {

constexpr std::size_t kNameUnits = 100;
constexpr std::size_t kWindowsPrefixUnits = 3;  // "C:\"
constexpr std::string_view kZip = ".zip";
// What the replacement of a file adds to its name while it is written: "."
// before it, ".partial-XXXXXX" after it (platform/replacefile.h).
constexpr std::size_t kTemporaryExtra = 1 + 15;
// "~" and eight hexadecimal digits.
constexpr std::size_t kTagLength = 9;

// The length of the UTF-8 sequence that starts at `text[i]` and the number of
// UTF-16 code units it stands for. A byte that does not start a well-formed
// sequence (file names on POSIX are bytes) is taken on its own as one unit.
struct Sequence {
    std::size_t bytes;
    std::size_t units;
};

Sequence sequenceAt(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80)
        return {1, 1};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return {1, 1};
    }
    if (i + length > text.size())
        return {1, 1};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return {1, 1};
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF)
        return {1, 1};
    return {length, length == 4 ? std::size_t {2} : std::size_t {1}};
}

// The characters of `text` that lie wholly within the UTF-16 code units
// first .. first + count - 1 (counted from 0).
std::string unitRange(std::string_view text, std::size_t first, std::size_t count)
{
    std::string out;
    std::size_t unit = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Sequence s = sequenceAt(text, i);
        if (unit >= first + count)
            break;
        if (unit >= first && unit + s.units <= first + count)
            out.append(text.substr(i, s.bytes));
        unit += s.units;
        i += s.bytes;
    }
    return out;
}

void replaceAll(std::string& text, char from, char to)
{
    for (char& c : text)
        if (c == from)
            c = to;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A name's length as the file system counts it.
std::size_t measure(std::string_view name, const platform::PathRules& rules)
{
    if (!rules.nameInUtf16)
        return name.size();
    std::size_t units = 0;
    for (std::size_t i = 0; i < name.size();) {
        const Sequence s = sequenceAt(name, i);
        units += s.units;
        i += s.bytes;
    }
    return units;
}

// The whole characters of `name` from its start that measure at most `limit`.
std::string cutTo(std::string_view name, std::size_t limit, const platform::PathRules& rules)
{
    std::size_t end = 0;
    std::size_t used = 0;
    while (end < name.size()) {
        const Sequence s = sequenceAt(name, end);
        const std::size_t size = rules.nameInUtf16 ? s.units : s.bytes;
        if (used + size > limit)
            break;
        used += size;
        end += s.bytes;
    }
    return std::string(name.substr(0, end));
}

// "~" and the FNV-1a hash of the path's bytes: short, and fixed for a given path.
std::string tagOf(std::string_view path)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 16777619u;
    }
    char tag[16];
    std::snprintf(tag, sizeof tag, "~%08x", hash);
    return tag;
}

// The longest stem whose archive name, with the tag of distinctArchivePath
// and in its temporary form, the file system takes.
std::size_t taggedStemLimit(const platform::PathRules& rules)
{
    const std::size_t extra = kZip.size() + kTemporaryExtra + kTagLength;
    return rules.nameLimit > extra ? rules.nameLimit - extra : 0;
}

// A stem cut at 100 units whose name would be too long for the file system
// while it is written, cut further and tagged with the folder's path.
void fitStem(std::string& stem, std::string_view folder, const platform::PathRules& rules)
{
    if (measure(stem, rules) + kZip.size() + kTemporaryExtra <= rules.nameLimit)
        return;
    const std::size_t limit = taggedStemLimit(rules);
    stem = cutTo(stem, limit > kTagLength ? limit - kTagLength : 0, rules) + tagOf(folder);
}

}  // namespace

bool hasControlCharacter(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F" in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F
            && static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

bool isWindowsPath(std::string_view entry)
{
    return (entry.size() >= 2 && isAsciiLetter(entry[0]) && entry[1] == ':') || (!entry.empty() && entry[0] == '\\');
}

std::string normalFolder(std::string_view entry, const platform::PathRules& rules)
{
    std::string text(entry);
    const auto anySeparator = [](char c) { return c == '/' || c == '\\'; };
    // Where the system takes both separators, a path that starts with a
    // drive, a backslash or two separators (a share) is in Windows form,
    // written with backslashes; "/x" is named as it always was. Elsewhere a
    // path in Windows form keeps "/" as a character.
    const bool shareForm = text.size() >= 2 && anySeparator(text[0]) && anySeparator(text[1]);
    if (rules.bothSeparators && (isWindowsPath(text) || shareForm))
        replaceAll(text, '/', '\\');
    const char separator = isWindowsPath(text) ? '\\' : '/';
    const auto trimmed = [&](std::string path, std::size_t rootLength) {
        while (path.size() > rootLength && path.back() == separator)
            path.pop_back();
        return path;
    };
    std::string root;
    std::size_t at = 0;
    if (text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':') {
        root = text.substr(0, 2);
        at = 2;
    } else if (separator == '\\' && text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
        // "\\?\" and "\\.\" paths go to the system as they are written.
        if (text.size() >= 4 && (text[2] == '?' || text[2] == '.') && text[3] == '\\')
            return trimmed(text, 4);
        root = "\\\\";  // a share: "\\server\share"
        at = 2;
    }
    if (at < text.size() && text[at] == separator) {
        root += separator;
        while (at < text.size() && text[at] == separator)
            ++at;
    }
    std::string folder = root;
    while (at < text.size()) {
        std::size_t end = text.find(separator, at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view part = std::string_view(text).substr(at, end - at);
        if (!part.empty() && part != ".") {
            if (folder.size() > root.size())
                folder += separator;
            folder.append(part);
        }
        at = end + 1;
    }
    // Only "." folders, no root: the current folder (refused by the run).
    return folder.empty() && !text.empty() ? std::string(".") : folder;
}

std::string folderKey(std::string_view entry, const platform::PathRules& rules)
{
    std::string folder = normalFolder(entry, rules);
    return rules.ignoreCase ? windowsUpperCase(folder) : folder;
}

ArchiveName deriveArchiveName(std::string_view entryText, std::string_view backupFolder,
                              const platform::PathRules& rules)
{
    const std::string folder = normalFolder(entryText, rules);
    const std::string_view entry = folder;
    ArchiveName name;
    if (isWindowsPath(entry)) {
        name.stem = unitRange(entry, kWindowsPrefixUnits, kNameUnits);
        if (const auto colon = name.stem.find(':'); colon != std::string::npos)
            name.stem[colon] = '-';
        replaceAll(name.stem, '\\', '-');
        fitStem(name.stem, entry, rules);
        // The first character is ASCII (a letter or a backslash).
        std::string driveFolder(backupFolder);
        driveFolder.append(1, '\\').append(1, entry[0]);
        name.archive = driveFolder + '\\' + name.stem + ".zip";
        name.driveFolder = std::move(driveFolder);
    } else {
        const std::size_t skip = !entry.empty() && entry[0] == '/' ? 1 : 0;
        name.stem = unitRange(entry, skip, kNameUnits);
        replaceAll(name.stem, '/', '-');
        fitStem(name.stem, entry, rules);
        name.archive = std::string(backupFolder) + '/' + name.stem + ".zip";
    }
    return name;
}

std::string distinctArchivePath(const std::string& archive, const std::string& entry, const platform::PathRules& rules)
{
    const bool hasSuffix =
        archive.size() >= kZip.size() && archive.compare(archive.size() - kZip.size(), kZip.size(), kZip) == 0;
    const std::string stem = hasSuffix ? archive.substr(0, archive.size() - kZip.size()) : archive;
    const auto cut = stem.find_last_of(rules.bothSeparators || isWindowsPath(stem) ? "/\\" : "/");
    const std::size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
    const std::string_view name = std::string_view(stem).substr(nameStart);
    const std::size_t limit = taggedStemLimit(rules);
    const std::string fitted = measure(name, rules) > limit ? cutTo(name, limit, rules) : std::string(name);
    return stem.substr(0, nameStart) + fitted + tagOf(entry) + std::string(kZip);
}

void ensureDriveFolder(const ArchiveName& name)
{
    if (!name.driveFolder)
        return;
    const std::string& folder = *name.driveFolder;
    std::error_code ec;
    // create_directory makes one level and leaves an existing folder (or a
    // link to one) alone; anything else in the way is AlreadyExists.
    std::filesystem::create_directory(pathFromUtf8(folder), ec);
    if (ec) {
        platform::SystemError error = platform::SystemError::fromErrorCode(ec, folder);
        throw PathError("I/O error " + std::to_string(error.code()) + " creating the folder " + folder + ": "
                            + error.message(),
                        folder, std::move(error));
    }
}

}  // namespace salvenda::backup
