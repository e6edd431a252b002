// salvenda-versiones-check: whether every kept date of one archive puts back
// exactly the folder that existed then, read through the engine's own
// reader (the current archive plus its chain of versions).
//
//   salvenda-versiones-check BACKUP ARCHIVE SNAPSHOTS
//
// SNAPSHOTS holds one subfolder per state, named by the state's seconds (the
// archive's "fecha" after the run that packed it), each holding a copy of the
// packed folder as it was then: SNAPSHOTS/1797456605/Documentos/... . Names
// are compared as the archive gives them (relative to the folder's parent).
// For each entry: the type, a file's content and modification time
// (seconds), a link's target and the permission bits.
//
// Prints "fecha STATE" for each kept date (the current one last, marked
// "actual") and every difference found. Exits 1 on any difference, on a kept
// date without its snapshot, on a content found nowhere, on a version that
// cannot be read; 2 on a wrong command line.

#include "backup/versions.h"
#include "platform/fileaccess.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using salvenda::backup::ListedEntry;
using salvenda::backup::ListedType;
namespace platform = salvenda::platform;

const char* typeName(ListedType type)
{
    switch (type) {
    case ListedType::File:
        return "archivo";
    case ListedType::Folder:
        return "carpeta";
    case ListedType::Link:
        return "enlace";
    }
    return "?";
}

// One entry as the snapshot or the kept date has it.
struct Seen {
    ListedType type = ListedType::File;
    std::uint32_t permissions = 0;
    std::int64_t mtime = 0;
    std::string content;  // a link's target; a file's bytes once read
    bool readable = true;
    // In the snapshot: where the file lies and which node it is (copies of
    // unchanged files are hard links between snapshots).
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // In the kept date: its content was found equal to this very node before.
    bool known = false;
};

// Contents already found equal: (archive, entry, snapshot node). Every
// date an unchanged file lives through reads the same entry against the
// same node; once is enough.
using Verified = std::set<std::tuple<std::string, std::size_t, std::uint64_t, std::uint64_t>>;

std::string withoutSlash(std::string name)
{
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

bool readWhole(const std::string& path, std::string& content, platform::SystemError& error)
{
    platform::InputFile file;
    platform::NodeInfo info;
    if ((error = file.open(path, info)))
        return false;
    content.clear();
    std::vector<std::byte> buffer(1 << 16);
    for (;;) {
        const std::int64_t got = file.read(buffer.data(), buffer.size(), error);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        content.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
    }
}

// The snapshot's tree below `folder`, by names relative to the snapshot.
bool walkSnapshot(const std::string& folder, const std::string& relative, std::map<std::string, Seen>& out)
{
    std::vector<std::string> names;
    if (platform::SystemError error = platform::listFolder(folder, [&](const std::string& n) { names.push_back(n); })) {
        std::printf("  no se lee la carpeta de la instantánea %s: %s\n", folder.c_str(), error.message().c_str());
        return false;
    }
    bool ok = true;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        const std::string entryName = relative.empty() ? name : relative + "/" + name;
        platform::SystemError error;
        const platform::NodeInfo info = platform::examineNode(path, error);
        Seen seen;
        seen.permissions = info.permissions & 07777;
        seen.mtime = info.mtimeSeconds;
        seen.path = path;
        seen.device = info.device;
        seen.inode = info.inode;
        if (info.type == platform::NodeType::Folder) {
            seen.type = ListedType::Folder;
            out[entryName] = seen;
            ok = walkSnapshot(path, entryName, out) && ok;
            continue;
        }
        if (info.type == platform::NodeType::Link) {
            seen.type = ListedType::Link;
            error = platform::readLinkTarget(path, seen.content);
        } else if (info.type == platform::NodeType::Regular) {
            seen.type = ListedType::File;
        } else {
            std::printf("  %s: ni archivo, ni carpeta, ni enlace en la instantánea\n", entryName.c_str());
            ok = false;
            continue;
        }
        if (error) {
            std::printf("  no se lee %s: %s\n", path.c_str(), error.message().c_str());
            ok = false;
        }
        out[entryName] = std::move(seen);
    }
    return ok;
}

// Compares one kept date with its snapshot; prints each difference.
int compareDate(const std::string& backup, const std::string& archive, std::int64_t state, const std::string& snapshot,
                Verified& verified)
{
    int differences = 0;
    const auto differ = [&](const std::string& name, const std::string& what) {
        std::printf("  %s: %s\n", name.c_str(), what.c_str());
        ++differences;
    };

    std::map<std::string, Seen> there;
    if (!walkSnapshot(snapshot, {}, there))
        ++differences;

    salvenda::backup::StateOf of;
    if (const auto fault = salvenda::backup::stateAt(backup, archive, state, of)) {
        differ(fault->path, "no se lee el estado (" + fault->error.message() + ")");
        return differences;
    }
    std::uint64_t lost = 0;
    for (const salvenda::backup::StateEntry& entry : of.entries) {
        if (entry.listed.type != ListedType::Folder && !entry.archive) {
            differ(entry.listed.name, "contenido perdido (no está en ninguna versión ni en el archivo)");
            ++lost;
        }
    }
    if (of.lost != lost)
        differ(archive, "cuenta " + std::to_string(of.lost) + " entradas perdidas");

    // What the date holds; the contents already found equal to the same
    // snapshot node are not read again.
    std::map<std::string, Seen> kept;
    std::map<std::string, std::pair<std::string, std::size_t>> sources;
    salvenda::backup::StateOf toRead = of;
    toRead.entries.clear();
    for (const salvenda::backup::StateEntry& entry : of.entries) {
        const std::string name = withoutSlash(entry.listed.name);
        if (kept.count(name) != 0)
            differ(name, "dos veces en la lista de esa fecha");
        Seen& seen = kept[name];
        seen.type = entry.listed.type;
        seen.permissions = entry.listed.permissions & 07777;
        seen.mtime = entry.listed.mtime;
        if (entry.archive) {
            sources[name] = {of.archives[*entry.archive], entry.entry};
            const auto snap = there.find(name);
            if (entry.listed.type == ListedType::File && snap != there.end()
                && verified.count({of.archives[*entry.archive], entry.entry, snap->second.device, snap->second.inode})
                       != 0) {
                seen.known = true;
                continue;
            }
        }
        toRead.entries.push_back(entry);
    }
    const auto fault =
        salvenda::backup::readState(toRead, [&](const ListedEntry& listed, const std::string& content, bool readable) {
            const std::string name = withoutSlash(listed.name);
            Seen& seen = kept[name];
            seen.content = content;
            seen.readable = readable;
            if (readable && listed.type != ListedType::Folder && content.size() != listed.size)
                differ(name, "el contenido leído mide " + std::to_string(content.size()) + " bytes, la lista dice "
                                 + std::to_string(listed.size));
            return true;
        });
    if (fault)
        differ(fault->path, "no se leyó el estado entero (" + fault->error.message() + ")");

    for (auto& [name, want] : there) {
        const auto found = kept.find(name);
        if (found == kept.end()) {
            differ(name, std::string("falta (") + typeName(want.type) + " en la instantánea)");
            continue;
        }
        const Seen& got = found->second;
        if (got.type != want.type) {
            differ(name, std::string(typeName(got.type)) + " en lugar de " + typeName(want.type));
            continue;
        }
        if (!got.readable) {
            differ(name, "no se lee su contenido");
            continue;
        }
        if (got.permissions != want.permissions) {
            char text[64];
            std::snprintf(text, sizeof text, "permisos %04o en lugar de %04o", got.permissions, want.permissions);
            differ(name, text);
        }
        if (want.type == ListedType::File && got.mtime != want.mtime)
            differ(name,
                   "fecha de modificación " + std::to_string(got.mtime) + " en lugar de " + std::to_string(want.mtime));
        if (want.type == ListedType::Link && got.content != want.content)
            differ(name, "el enlace apunta a «" + got.content + "» en lugar de «" + want.content + "»");
        if (want.type == ListedType::File && !got.known) {
            platform::SystemError error;
            if (!readWhole(want.path, want.content, error)) {
                differ(name, "no se lee en la instantánea (" + error.message() + ")");
            } else if (got.content != want.content) {
                differ(name, "otro contenido (" + std::to_string(got.content.size()) + " bytes; en la instantánea "
                                 + std::to_string(want.content.size()) + ")");
            } else if (const auto source = sources.find(name); source != sources.end()) {
                verified.insert({source->second.first, source->second.second, want.device, want.inode});
            }
            want.content.clear();
        }
    }
    for (const auto& [name, got] : kept) {
        if (there.count(name) == 0)
            differ(name, std::string("sobra (") + typeName(got.type) + " que la instantánea no tiene)");
    }
    return differences;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "uso: salvenda-versiones-check RESPALDO ARCHIVO.zip INSTANTANEAS\n");
        return 2;
    }
    const std::string backup = argv[1];
    const std::string archive = argv[2];
    const std::string snapshots = argv[3];

    int differences = 0;
    Verified verified;
    std::vector<salvenda::backup::VersionFault> faults;
    const std::vector<salvenda::backup::KeptDate> dates = salvenda::backup::keptDates(backup, archive, &faults);
    for (const salvenda::backup::VersionFault& fault : faults) {
        std::printf("%s: no se lee (%s)\n", fault.path.c_str(), fault.error.message().c_str());
        ++differences;
    }
    if (dates.empty()) {
        std::printf("%s: ninguna fecha guardada\n", archive.c_str());
        ++differences;
    }
    for (const salvenda::backup::KeptDate& date : dates) {
        std::printf("fecha %lld%s %s\n", static_cast<long long>(date.state), date.current ? " actual" : "",
                    date.path.c_str());
        const std::string snapshot = snapshots + "/" + std::to_string(date.state);
        platform::SystemError error;
        if (platform::examineNode(snapshot, error).type != platform::NodeType::Folder) {
            std::printf("  ninguna instantánea de esa fecha (%s)\n", snapshot.c_str());
            ++differences;
            continue;
        }
        differences += compareDate(backup, archive, date.state, snapshot, verified);
    }
    std::fflush(stdout);
    if (differences != 0) {
        std::printf("%s: %d diferencias\n", archive.c_str(), differences);
        return 1;
    }
    return 0;
}
