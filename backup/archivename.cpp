#include "backup/archivename.h"

#include "backup/patherror.h"
#include "backup/utf8.h"
#include "platform/systemerror.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace salvenda::backup {

namespace {

constexpr std::size_t kNameUnits = 100;
constexpr std::size_t kWindowsPrefixUnits = 3;  // "C:\"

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

}  // namespace

bool isWindowsPath(std::string_view entry)
{
    return (entry.size() >= 2 && isAsciiLetter(entry[0]) && entry[1] == ':') || (!entry.empty() && entry[0] == '\\');
}

ArchiveName deriveArchiveName(std::string_view entry, std::string_view backupFolder)
{
    ArchiveName name;
    if (isWindowsPath(entry)) {
        name.stem = unitRange(entry, kWindowsPrefixUnits, kNameUnits);
        if (const auto colon = name.stem.find(':'); colon != std::string::npos)
            name.stem[colon] = '-';
        replaceAll(name.stem, '\\', '-');
        // The first character is ASCII (a letter or a backslash).
        std::string driveFolder(backupFolder);
        driveFolder.append(1, '\\').append(1, entry[0]);
        name.archive = driveFolder + '\\' + name.stem + ".zip";
        name.driveFolder = std::move(driveFolder);
    } else {
        const std::size_t skip = !entry.empty() && entry[0] == '/' ? 1 : 0;
        name.stem = unitRange(entry, skip, kNameUnits);
        replaceAll(name.stem, '/', '-');
        name.archive = std::string(backupFolder) + '/' + name.stem + ".zip";
    }
    return name;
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
