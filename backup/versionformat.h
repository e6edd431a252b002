#pragma once
// What a version is on disk. A version keeps what one run replaced in a
// folder's archive: a plain ZIP archive holding the earlier content of every
// entry that the run changed or removed (their compressed data copied as they
// were), and the complete list of what the folder held at that earlier
// moment, so that the whole folder can be put back as it was.
//
// Versions lie in the backup folder, under the date of the state they hold,
// with the archive's own name and drive subfolder:
//
//   <backup>/versiones/2026-12-15 21.30/home-ana-Documentos.zip
//   <backup>\versiones\2026-12-15 21.30\C\Users-ana-Documentos.zip
//
// The version's comment says what it is, so that it is told apart from any
// other file (the mirrors remove only files that carry it):
//
//   salvenda-version=1
//   carpeta=/home/ana/Documentos
//   estado=1797456605
//
// "estado" is the moment the state was packed, in seconds since 1970-01-01
// UTC; the dated folder's name is that moment in local time, for people.
//
// The list is the version's last entry, kListName, UTF-8 text:
//
//   # salvenda: lista de /home/ana/Documentos
//   # tipo  tamaño  fecha  crc32  modo  nombre
//   d  0  2026-12-15T20:30:05Z  00000000  755  Documentos/
//   f  1234  2026-12-15T20:29:11Z  1a2b3c4d  644  Documentos/carta.odt
//   l  9  2026-12-01T08:00:00Z  5e8a09c2  777  Documentos/enlace
//
// one line an entry, the fields separated by tabs: the type (f a file, d a
// folder, l a link), the size, the modification time in UTC, the CRC-32 of
// the content (of a link: of its target), the permission bits in octal, and
// the entry's name in the archive, in which a backslash, a tab, a line break
// and a carriage return are written \\, \t, \n and \r, and a byte that is
// not UTF-8 \xHH. Lines that begin with "#" are remarks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace salvenda::backup {

// The subfolder of the backup folder (and of each mirror) that holds the
// versions.
inline constexpr std::string_view kVersionsFolder = "versiones";
// The version's list, its last entry.
inline constexpr std::string_view kListName = "salvenda-lista.txt";

// How long versions are kept: every version of the last `days` days, then
// the newest of each calendar week for `weeks` weeks, then the newest of
// each calendar month for `months` months. `keep` off: no versions are
// written (those already kept stay until pruned by the rule).
struct VersionRule {
    bool keep = true;
    int days = 14;
    int weeks = 8;
    int months = 12;

    bool operator==(const VersionRule&) const = default;
};

struct VersionLabel {
    std::string folder;  // the folder, as the folder list names it
    std::int64_t state = 0;  // when the state it holds was packed (seconds since the epoch)
};

std::string versionLabelText(const VersionLabel& label);
// The label in a ZIP comment; nothing when the comment is not a version's.
std::optional<VersionLabel> parseVersionLabel(std::string_view comment);

enum class ListedType { File, Folder, Link };

// One line of the list: what an entry was at the version's moment.
struct ListedEntry {
    ListedType type = ListedType::File;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since the epoch
    std::uint32_t crc = 0;
    std::uint32_t permissions = 0;  // the 12 permission bits
    std::string name;  // the entry's name in the archive

    bool operator==(const ListedEntry&) const = default;
};

// The list's text for `entries`, with a remark naming `folder`.
std::string versionListText(const std::string& folder, const std::vector<ListedEntry>& entries);
// The entries of a list's text; nothing when a line is not well formed.
std::optional<std::vector<ListedEntry>> parseVersionList(std::string_view text);
// Gives `visit` the entries of a list's text in their order, one object
// whose fields each line replaces; false when a line is not well formed
// (`visit` has then had the entries before it).
bool readVersionList(std::string_view text, const std::function<void(const ListedEntry&)>& visit);
// One line of a list (neither blank nor a remark, its line break left out)
// into `entry`, whose name's buffer is reused; false when it is not well
// formed.
bool parseVersionListLine(std::string_view line, ListedEntry& entry);
// Takes the next line that names an entry off the front of a list's text
// (its end of line, a "\r" before it included, taken too; empty lines and
// remarks passed over); false when none is left.
bool nextVersionListLine(std::string_view& text, std::string_view& line);

// Days since 1970-01-01 of a date of the Gregorian calendar.
std::int64_t daysSinceEpoch(std::int64_t year, unsigned month, unsigned day);

// "2026-12-15T20:30:05Z" and back (UTC, whatever the time zone).
std::string utcTimeText(std::int64_t seconds);
std::optional<std::int64_t> parseUtcTime(std::string_view text);

}  // namespace salvenda::backup
