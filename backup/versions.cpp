/*
 * Keeps earlier states of a backup archive as smaller zip files in dated folders. A version holds
 * the files that the next archive changed or dropped, plus a list of everything its date held, so
 * a date's content is sought in its own version, then in newer ones, and last in the archive
 * itself. keepVersion writes versions, stateAt and filesNamed read the chain oldest first, and
 * pruneVersions thins it, first moving entries a kept date still needs into its version. New files
 * go through VersionWriter and take their name only after checkAndCommit has read them back.
 */
#include "backup/versions.h"

#include "backup/archivecheck.h"
#include "backup/archivelabel.h"
#include "backup/archivereader.h"
#include "backup/deflatepiece.h"
#include "backup/utf8.h"
#include "backup/zipformat.h"
#include "platform/fileaccess.h"
#include "platform/localtime.h"
#include "platform/programfolder.h"
#include "platform/replacefile.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <exception>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace salvenda::backup {

namespace {

namespace fs = std::filesystem;

// The file type bits of a Unix mode, in octal. They are compared after masking, since a type is a
// value of the whole field and not a single bit.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kFolderType = 0040000;
constexpr std::uint32_t kLinkType = 0120000;
// Bit 11 of a zip entry's general purpose flags: the name is stored as UTF-8.
constexpr std::uint16_t kUtf8Flag = 0x0800;

// A write to a version failed.
struct WriteFailure {
    platform::SystemError error;
};

std::string join(const std::string& folder, const std::string& name)
{
    // A folder that already ends in a separator gets no second one. "/" counts as one on every
    // platform, besides the platform's own.
    if (!folder.empty() && (folder.back() == '/' || folder.back() == platform::pathSeparator()))
        return folder + name;
    return folder + platform::pathSeparator() + name;
}

// The moment of a local MS-DOS date and time (archives whose entries carry
// no extended timestamp).
std::int64_t dosMoment(std::uint16_t date, std::uint16_t time)
{
    // The date packs years since 1980, month and day into 7, 4 and 5 bits; the time packs hours,
    // minutes and half seconds into 5, 6 and 5 bits. The seconds are therefore doubled and always
    // even: a stored 14 reads as 28.
    return localMoment(1980 + (date >> 9), (date >> 5) & 15u, date & 31u, time >> 11, (time >> 5) & 63,
                       (time & 31) * 2);
}

std::uint32_t unixModeOf(const CentralEntry& entry)
{
    // The high byte of madeBy names the system that wrote the entry, 3 being Unix. Only then do
    // the upper 16 bits of the external attributes hold a mode; 0 tells the callers that there is
    // none.
    return (entry.madeBy >> 8) == 3 ? entry.externalAttributes >> 16 : 0;
}

ListedType typeOf(std::string_view name, std::uint32_t mode)
{
    // A trailing "/" makes a folder even without a Unix mode, as zip archives mark folders by
    // name. With mode 0 and no slash the entry counts as a file, and so does any Unix type other
    // than folder and link.
    if ((!name.empty() && name.back() == '/') || (mode & kTypeMask) == kFolderType)
        return ListedType::Folder;
    return (mode & kTypeMask) == kLinkType ? ListedType::Link : ListedType::File;
}

ListedEntry listedOf(const std::string& name, const CentralEntry& entry)
{
    ListedEntry listed;
    listed.name = name;
    const std::uint32_t mode = unixModeOf(entry);
    listed.type = typeOf(name, mode);
    const bool folder = listed.type == ListedType::Folder;
    // Without a Unix mode the usual defaults stand in: 0755 for folders, 0644 for the rest. A mode
    // that is there loses its type bits and keeps the lower twelve, so 0100640 becomes 0640.
    listed.permissions = mode != 0 ? mode & 07777 : folder ? 0755 : 0644;
    // Folders get size and CRC zero whatever the entry says, so two folders always compare equal
    // in sameContent. holdsContent relies on the same rule.
    listed.size = folder ? 0 : entry.uncompressedSize;
    listed.crc = folder ? 0 : entry.crc;
    listed.mtime = entry.hasUnixTime ? entry.unixTime : dosMoment(entry.dosDate, entry.dosTime);
    return listed;
}

// Equality is judged by type, size and CRC-32 alone, without reading any data. Time and
// permissions are left out, so a file that was only touched does not count as changed and is not
// copied into a version.
bool sameContent(const ListedEntry& a, const ListedEntry& b)
{
    return a.type == b.type && a.size == b.size && a.crc == b.crc;
}

// Whether the archive's entry `entry`, named `name`, holds the content
// `listed` gives (sameContent with listedOf, without the rest of listedOf).
bool holdsContent(std::string_view name, const CentralEntry& entry, const ListedEntry& listed)
{
    // Must give the same answer as sameContent would on listedOf's result. It spares the copy of
    // the name and the conversion of the time, which matters in stateAt, where it runs for every
    // candidate entry of every listed file.
    const ListedType type = typeOf(name, unixModeOf(entry));
    if (type == ListedType::Folder)
        return listed.type == ListedType::Folder && listed.size == 0 && listed.crc == 0;
    return type == listed.type && entry.uncompressedSize == listed.size && entry.crc == listed.crc;
}

// A version being written: entries copied as they lie from other archives,
// the list, the central directory and the label.
class VersionWriter {
public:
    explicit VersionWriter(platform::ReplaceFile& file)
        : file_(file)
    { }

    // Copies entry `i` of `reader`; false (and nothing of it kept) when its
    // data fail their check.
    bool copy(ArchiveReader& reader, std::size_t i)
    {
        // The sizes and the CRC come from the old central record, so a complete local header can
        // be written ahead of the data. The data are appended while readEntry is still checking
        // them, which is why a failed check needs the rollback.
        const CentralEntry& old = reader.index().entries[i];
        const ListedEntry listed = listedOf(reader.index().names[i], old);
        zipformat::EntryRecord record;
        record.name = listed.name;
        record.utf8 = (old.flags & kUtf8Flag) != 0;
        record.method = old.method;
        record.crc = old.crc;
        record.compressedSize = old.compressedSize;
        record.uncompressedSize = old.uncompressedSize;
        record.unixMode = (old.madeBy >> 8) == 3 ? old.externalAttributes >> 16
                                                 : zipformat::unixMode(zipformat::EntryKind::File, 0644);
        // 0xEF clears bit 0x10, the MS-DOS attribute of a directory, and keeps the other low bits.
        record.dosAttributes = static_cast<std::uint8_t>(old.externalAttributes & 0xEF);
        record.mtime = listed.mtime;
        // Settled before the header is written, from the larger of the two sizes, since either one
        // may need the wider fields.
        record.zip64Local = zipformat::mayNeedZip64(std::max(old.compressedSize, old.uncompressedSize));
        // Taken before the header is appended: it is both the entry's local offset in the central
        // directory and the point to roll back to.
        const std::uint64_t start = offset();
        record.localOffset = start;
        append(zipformat::localHeader(record));
        const bool good =
            reader.readEntry(i, [this](const std::byte* data, std::size_t size) { append(data, size); }, {});
        if (!good) {
            rollback(start);
            return false;
        }
        // The central record is added only once the data have passed, so an entry that was rolled
        // back leaves no trace in the directory or in the count.
        zipformat::appendCentralRecord(central_, record);
        ++count_;
        return true;
    }

    // Adds a text as an entry of its own, deflated when deflateWhole reports success and stored as
    // it is otherwise. The method, the compressed size and the bytes appended must all follow that
    // one answer. For a version's list this has to be the last entry added, because the readers
    // look for it at the end of the index.
    void addText(const std::string& name, const std::string& text, std::int64_t mtime)
    {
        PieceCompressor compressor(6);
        ByteBuffer packed;
        const auto* data = reinterpret_cast<const std::byte*>(text.data());
        const bool deflated = compressor.deflateWhole(data, text.size(), packed);
        zipformat::EntryRecord record;
        record.name = name;
        record.method = deflated ? zipformat::kDeflated : zipformat::kStored;
        record.crc = crc32Of(data, text.size());
        record.uncompressedSize = text.size();
        record.compressedSize = deflated ? packed.size : text.size();
        record.unixMode = zipformat::unixMode(zipformat::EntryKind::File, 0644);
        record.mtime = mtime;
        record.zip64Local = zipformat::mayNeedZip64(text.size());
        record.localOffset = offset();
        append(zipformat::localHeader(record));
        if (deflated)
            append(packed.data.get(), packed.size);
        else
            append(data, text.size());
        zipformat::appendCentralRecord(central_, record);
        ++count_;
    }

    // Ends the archive; nothing may be added afterwards. The offset of the central directory has
    // to be read before the directory is appended, because offset() moves with each append. The
    // last flush matters too: without it up to a buffer's worth of bytes would never reach the
    // file.
    void finish(const std::string& comment)
    {
        const std::uint64_t centralOffset = offset();
        append(central_);
        append(zipformat::endRecords(count_, centralOffset, central_.size(), comment));
        flush();
    }

    std::uint64_t size() const { return offset(); }

private:
    // 1 MiB. The buffer is flushed once it reaches this size, so it can exceed it by the last
    // piece appended.
    static constexpr std::size_t kBuffer = 1u << 20;

    // The position in the finished file, counting bytes still in the buffer. Every offset recorded
    // in the archive comes from here.
    std::uint64_t offset() const { return written_ + buffer_.size(); }
    void append(const std::vector<std::byte>& bytes) { append(bytes.data(), bytes.size()); }
    void append(const std::byte* data, std::size_t size)
    {
        buffer_.insert(buffer_.end(), data, data + size);
        if (buffer_.size() >= kBuffer)
            flush();
    }
    void flush()
    {
        if (buffer_.empty())
            return;
        // Failures are thrown, not returned, because appends also happen inside readEntry's
        // callback. The functions that create a VersionWriter catch WriteFailure and turn it into
        // a fault.
        if (platform::SystemError error = file_.write(buffer_.data(), buffer_.size()))
            throw WriteFailure {std::move(error)};
        written_ += buffer_.size();
        buffer_.clear();
    }
    // Takes back everything from `at` on. If that point is still in the buffer, shortening the
    // buffer is enough. If a flush has passed it, the file is cut as well: with an entry started
    // at 300000 and 1200000 bytes already written, the buffer is dropped and the file truncated to
    // 300000.
    void rollback(std::uint64_t at)
    {
        if (at >= written_) {
            buffer_.resize(static_cast<std::size_t>(at - written_));
            return;
        }
        buffer_.clear();
        if (platform::SystemError error = file_.truncate(at))
            throw WriteFailure {std::move(error)};
        written_ = at;
    }

    platform::ReplaceFile& file_;
    std::vector<std::byte> buffer_;
    std::uint64_t written_ = 0;
    std::vector<std::byte> central_;
    std::uint64_t count_ = 0;
};

// Reads the version just written back whole and gives it its name.
std::optional<VersionFault> checkAndCommit(platform::ReplaceFile& file, const std::string& path,
                                           const std::atomic<bool>& cancel)
{
    // The check runs on the temporary file, and commit comes only after it passed. An earlier
    // version at `path` is therefore not replaced by one that failed to read back. Cancellation is
    // looked at first, since a check that was broken off says nothing about the file.
    CheckOptions check;
    check.threads = 1;
    check.cancel = &cancel;
    const ArchiveCheck checked = checkArchive(file.temporaryPath(), check);
    if (checked.cancelled)
        return VersionFault {VersionFaultKind::Cancelled, path, {}};
    if (checked.fault)
        return VersionFault {VersionFaultKind::CheckFailed, path, checked.fault->error};
    if (platform::SystemError error = file.commit())
        return VersionFault {VersionFaultKind::System, path, std::move(error)};
    return std::nullopt;
}

// The archive's path inside the backup folder ("home-ana-Documentos.zip",
// "C/Users-ana.zip" with the system's separator).
std::string relativeArchivePath(const std::string& backupFolder, const std::string& archive)
{
    const fs::path relative = pathFromUtf8(archive).lexically_relative(pathFromUtf8(backupFolder));
    return utf8FromPath(relative);
}

struct VersionFile {
    std::string path;
    VersionLabel label;
    ArchiveIndex index;
};

// The versions of `archive` lying in the backup folder, oldest first.
std::vector<VersionFile> versionFiles(const std::string& backupFolder, const std::string& archive,
                                      std::vector<VersionFault>* faults)
{
    // Looks in every dated folder for a file at the archive's own relative path. A folder without
    // one is passed over silently, as a date need not hold a version of every archive. A file that
    // is there but does not read as a version is reported to `faults`, when given, and left out.
    std::vector<VersionFile> out;
    const std::string versions = join(backupFolder, std::string(kVersionsFolder));
    const std::string relative = relativeArchivePath(backupFolder, archive);
    std::vector<std::string> dated;
    platform::listFolder(versions, [&](const std::string& name) { dated.push_back(name); });
    for (const std::string& name : dated) {
        const std::string path = join(join(versions, name), relative);
        platform::SystemError error;
        const platform::NodeInfo node = platform::examineNode(path, error);
        if (error || node.type != platform::NodeType::Regular)
            continue;
        ArchiveIndex index = readArchiveIndex(path, error);
        std::optional<VersionLabel> label;
        if (index.readable)
            label = parseVersionLabel(index.comment);
        if (!label) {
            if (faults)
                faults->push_back({error ? VersionFaultKind::System : VersionFaultKind::Unreadable, path, error});
            continue;
        }
        out.push_back({path, std::move(*label), std::move(index)});
    }
    // Sorted by the state in the label, not by folder name, since the label is what the chain goes
    // by. Being stable, the sort keeps versions of equal state in the order the folder listing
    // gave them, and keptChain then takes the first.
    std::stable_sort(out.begin(), out.end(),
                     [](const VersionFile& a, const VersionFile& b) { return a.label.state < b.label.state; });
    return out;
}

// Entries of an archive or version by name, the version's list left out.
std::unordered_map<std::string, std::size_t> entriesByName(const ArchiveIndex& index, bool version)
{
    // Maps each name to its position in the index. When a name occurs twice, emplace keeps the
    // first entry. The list can be dropped by shortening the count because it is the last entry,
    // which leaves the other positions as they are.
    std::unordered_map<std::string, std::size_t> out;
    std::size_t count = index.names.size();
    if (version && count > 0 && index.names.back() == kListName)
        --count;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.emplace(index.names[i], i);
    return out;
}

// The list a version carries; nothing when it does not read back.
std::optional<std::vector<ListedEntry>> versionList(ArchiveReader& reader)
{
    // The list is recognised by its name in the last position. A version without it is of no use
    // to its callers, because the list is the only record of files that did not change at that
    // date.
    const ArchiveIndex& index = reader.index();
    if (index.names.empty() || index.names.back() != kListName)
        return std::nullopt;
    std::string text;
    if (!reader.readContent(index.names.size() - 1, text))
        return std::nullopt;
    return parseVersionList(text);
}

// Reads the list of the version at `path` whose index is `index` (its last
// entry) whole and inflates it in one call, checking its size and CRC-32 as
// the archive reader does. The text stays in the reader's buffer until the
// next read; none when it does not read back (`error` says what the system
// said, when it said anything).
class ListReader {
public:
    ListReader()
        : inflater_(libdeflate_alloc_decompressor(), &libdeflate_free_decompressor)
    { }

    std::optional<std::string_view> read(const std::string& path, const ArchiveIndex& index,
                                         platform::SystemError& error)
    {
        // Leaves `error` untouched, so callers pass a fresh one and report the version as
        // unreadable when it stays empty.
        if (!inflater_ || index.names.empty() || index.names.back() != kListName)
            return std::nullopt;
        const CentralEntry& entry = index.entries.back();
        // 256 MiB, applied to both sizes before any memory is reserved, so that a damaged size
        // field cannot ask for an absurd amount.
        constexpr std::uint64_t kMost = std::uint64_t(256) << 20;
        if (entry.uncompressedSize > kMost || entry.compressedSize > kMost)
            return std::nullopt;
        error = file_.openFile(path);
        std::uint64_t at = 0;
        if (error || !entryDataOffset(file_, entry, index.centralOffset, at))
            return std::nullopt;
        const auto size = static_cast<std::size_t>(entry.uncompressedSize);
        text_.reserve(size);
        if (entry.method == zipformat::kStored) {
            if (!file_.read(at, text_.data.get(), size))
                return std::nullopt;
        } else {
            const auto packedSize = static_cast<std::size_t>(entry.compressedSize);
            packed_.reserve(packedSize);
            std::size_t used = 0;
            std::size_t made = 0;
            // Both counts are compared because libdeflate, when asked for them, also reports
            // success for a stream that ends early or leaves input unread. Only a stream that uses
            // all the packed bytes and fills the expected size is accepted.
            if (!file_.read(at, packed_.data.get(), packedSize)
                || libdeflate_deflate_decompress_ex(inflater_.get(), packed_.data.get(), packedSize, text_.data.get(),
                                                    size, &used, &made)
                       != LIBDEFLATE_SUCCESS
                || used != packedSize || made != size)
                return std::nullopt;
        }
        if (crc32Of(text_.data.get(), size) != entry.crc)
            return std::nullopt;
        // The view points into text_, so it dies with the next read and with the reader. Callers
        // parse or scan it before going on.
        return std::string_view(reinterpret_cast<const char*>(text_.data.get()), size);
    }

private:
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater_;
    WindowedFile file_;  // its window kept from one list to the next
    ByteBuffer packed_;
    ByteBuffer text_;
};

std::vector<ListedEntry> archiveList(const ArchiveIndex& index)
{
    std::vector<ListedEntry> out;
    out.reserve(index.entries.size());
    for (std::size_t i = 0; i < index.entries.size(); ++i)
        out.push_back(listedOf(index.names[i], index.entries[i]));
    return out;
}

// Removes `path` and then its folders up to (not including) `stop` while
// they are empty.
platform::SystemError removeVersionFile(const std::string& path, const std::string& stop)
{
    // A file that is already gone is no error, since fs::remove then returns false without setting
    // the code. Only a failure to remove the file itself is returned; trouble with the folders
    // just ends the climb, and an empty folder left behind does no harm.
    std::error_code ec;
    fs::path file = pathFromUtf8(path);
    fs::remove(file, ec);
    if (ec)
        return platform::SystemError::fromErrorCode(ec, path);
    const fs::path top = pathFromUtf8(stop);
    // For a file in "C" under a dated folder, "C" is tried first and the dated folder next. The
    // climb ends at the first folder that still holds something, such as another archive's version
    // of that date. The has_relative_path test stops it at the root should `stop` never be met.
    for (fs::path folder = file.parent_path(); folder != top && folder.has_relative_path();
         folder = folder.parent_path()) {
        if (!fs::is_empty(folder, ec) || ec || !fs::remove(folder, ec))
            break;
    }
    return {};
}

// The kept dates of an archive and the index read of each one's file (the
// version's; the archive's for the current state), in the same order.
struct KeptChain {
    std::vector<KeptDate> dates;
    std::vector<ArchiveIndex> indexes;
};

// Joins the versions and the archive into one chain, oldest first, with the current state last. An
// archive that does not exist is no fault, and its versions still form a chain. One that exists
// but cannot be read is reported, and the chain then ends with the newest version.
KeptChain keptChain(const std::string& backupFolder, const std::string& archive, std::vector<VersionFault>* faults)
{
    KeptChain out;
    platform::SystemError error;
    ArchiveIndex current = readArchiveIndex(archive, error);
    std::optional<std::int64_t> currentState;
    if (current.readable)
        currentState = archiveStateTime(archive, current);
    else if (faults && !(error && error.is(platform::SystemError::Condition::NotFound)))
        faults->push_back({error ? VersionFaultKind::System : VersionFaultKind::Unreadable, archive, error});
    for (VersionFile& version : versionFiles(backupFolder, archive, faults)) {
        if (currentState && version.label.state == *currentState)
            continue;  // repeats what the archive holds
        // The versions come sorted, so comparing with the last date taken is enough to drop every
        // repeated state.
        if (!out.dates.empty() && out.dates.back().state == version.label.state)
            continue;
        KeptDate date;
        date.state = version.label.state;
        date.path = version.path;
        // One less than the entries, because the version's list is an entry too but not a changed
        // file.
        date.changed = version.index.names.empty() ? 0 : version.index.names.size() - 1;
        platform::SystemError sizeError;
        date.size = platform::examineNode(version.path, sizeError).size;
        out.dates.push_back(std::move(date));
        out.indexes.push_back(std::move(version.index));
    }
    if (currentState) {
        KeptDate date;
        date.state = *currentState;
        date.path = archive;
        date.current = true;
        date.size = platform::examineNode(archive, error).size;
        out.dates.push_back(std::move(date));
        out.indexes.push_back(std::move(current));
    }
    return out;
}

// The entries of a chain of archives (oldest first) by name: for a name,
// the first entry of that name in each archive that holds it, oldest archive
// first. The versions' lists are left out (every archive but the last is a
// version). Open addressing over the names' hashes, the names themselves
// read from the indexes, which must outlive it.
class ChainNames {
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    struct Place {
        std::uint32_t archive = 0;
        std::uint32_t entry = 0;
        std::uint32_t next = kNone;  // the same name in a newer archive
    };

    explicit ChainNames(const std::vector<const ArchiveIndex*>& chain)
        : chain_(chain)
    {
        std::size_t count = 0;
        for (const ArchiveIndex* index : chain)
            count += index->names.size();
        // A power of two at least twice the number of names, so that the mask can replace a
        // division and an empty slot always remains to end a search. 100 names give 256 slots, the
        // first doubling of 16 that reaches 200.
        std::size_t slots = 16;
        while (slots < 2 * count)
            slots *= 2;
        slots_.assign(slots, Slot {});
        mask_ = slots - 1;
        places_.reserve(count);
        // Newest first, each place put before the one of a newer archive.
        for (std::size_t a = chain.size(); a-- > 0;) {
            const std::vector<std::string>& names = chain[a]->names;
            std::size_t size = names.size();
            if (a + 1 < chain.size() && size > 0 && names.back() == kListName)
                --size;
            for (std::size_t e = 0; e < size; ++e) {
                const std::size_t hash = std::hash<std::string_view> {}(names[e]);
                Slot& slot = slots_[slotOf(names[e], hash)];
                // The head of the chain shows whether this archive has already given a place for
                // the name, since the archives are handled one at a time. Skipping here keeps the
                // first entry of a duplicate, as entriesByName does.
                if (slot.place != kNone && places_[slot.place].archive == a)
                    continue;  // a later entry of the same name in this archive
                places_.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(e), slot.place});
                slot.hash = hash;
                slot.place = static_cast<std::uint32_t>(places_.size() - 1);
            }
        }
    }

    // The oldest place of `name`, kNone when no archive holds it.
    std::uint32_t first(std::string_view name) const
    {
        return slots_[slotOf(name, std::hash<std::string_view> {}(name))].place;
    }
    const Place& place(std::uint32_t at) const { return places_[at]; }

private:
    struct Slot {
        std::size_t hash = 0;
        std::uint32_t place = kNone;
    };

    // The slot of `name`: its own, or the empty one where it would go.
    std::size_t slotOf(std::string_view name, std::size_t hash) const
    {
        // Linear probing that wraps at the end of the table. The stored hash is compared first, so
        // the name's text is read only for a likely match. It ends because the table is never more
        // than half full.
        for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
            const Slot& slot = slots_[at];
            if (slot.place == kNone)
                return at;
            const Place& held = places_[slot.place];
            if (slot.hash == hash && chain_[held.archive]->names[held.entry] == name)
                return at;
        }
    }

    // A reference, not a copy: the vector of pointers must stay in place as long as the indexes it
    // points to.
    const std::vector<const ArchiveIndex*>& chain_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::vector<Place> places_;
};

// ASCII letters in lower case, every other byte as it is.
constexpr std::array<char, 256> kLower = [] {
    std::array<char, 256> table {};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return table;
}();

// The cast matters: a plain char may be negative for bytes above 127 and would index outside the
// table.
char lowerAscii(char c) { return kLower[static_cast<unsigned char>(c)]; }

// Whether the last name of `path` holds `wanted` (lower case), ASCII letters
// compared without regard to case.
bool lastNameHolds(std::string_view path, std::string_view wanted)
{
    // Only the part after the last "/" is searched. For "docs/Report.TXT" and "port" the name is
    // "Report.TXT", the starts 0 to 6 are tried, and the match is found at 2. A folder's name ends
    // in "/", which leaves an empty last name that only an empty text matches.
    const auto cut = path.find_last_of('/');
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // Must come before the subtraction for `last`, which is unsigned and would wrap around if the
    // text were longer than the name.
    if (wanted.size() > name.size())
        return false;
    if (wanted.empty())
        return true;
    const char first = wanted.front();
    const std::size_t last = name.size() - wanted.size();
    for (std::size_t at = 0; at <= last; ++at) {
        if (lowerAscii(name[at]) != first)
            continue;
        std::size_t i = 1;
        while (i < wanted.size() && lowerAscii(name[at + i]) == wanted[i])
            ++i;
        if (i == wanted.size())
            return true;
    }
    return false;
}

// The wanted files and links of one date, in the list's order: their names
// one after another in one buffer, each with its size and CRC-32.
struct DateMatches {
    struct Match {
        std::size_t offset = 0;
        std::size_t length = 0;
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
    };
    std::string names;
    std::vector<Match> matches;

    void push(const ListedEntry& listed)
    {
        // Offsets are kept instead of views because `names` moves in memory as it grows. The
        // offset has to be taken before the name is appended.
        matches.push_back({names.size(), listed.name.size(), listed.size, listed.crc});
        names += listed.name;
    }
    std::string_view name(std::size_t i) const
    {
        return std::string_view(names).substr(matches[i].offset, matches[i].length);
    }
};

// The files and links whose last name holds a text, gathered date by date
// (oldest first), each with its distinct contents.
class NameSearch {
public:
    explicit NameSearch(const std::string& text)
    {
        wanted_.reserve(text.size());
        for (const char c : text)
            wanted_ += lowerAscii(c);
    }

    // Whether the last name of `path` holds the text.
    bool holds(std::string_view path) const { return lastNameHolds(path, wanted_); }
    bool wanted(const ListedEntry& listed) const { return listed.type != ListedType::Folder && holds(listed.name); }

    // Adds to `out` the wanted entries of a version list's text. Only their
    // lines are read whole; the others no further than their last name, as
    // it stands after the line's last "/" (no field before the name holds
    // one, and no escape makes one). False when a line read whole is not
    // well formed.
    bool scan(std::string_view text, DateMatches& out) const
    {
        ListedEntry entry;
        std::string_view line;
        while (nextVersionListLine(text, line)) {
            // Walks back from the end of the line to the nearest "/", tab or backslash. Only a "/"
            // proves that what follows is the whole last name in plain form. After a tab the name
            // has no folder, and after a backslash it holds an escape, so both cases go on to the
            // full parse.
            std::size_t at = line.size();
            while (at > 0 && line[at - 1] != '/' && line[at - 1] != '\t' && line[at - 1] != '\\')
                --at;
            // A last name with no escape in it that does not hold the text.
            if (at > 0 && line[at - 1] == '/' && !lastNameHolds(line.substr(at), wanted_))
                continue;
            if (!parseVersionListLine(line, entry))
                return false;
            if (wanted(entry))
                out.push(entry);
        }
        return true;
    }

    // `listed`, one that is wanted, as it was at `state`.
    void add(const ListedEntry& listed, std::int64_t state, bool current)
    {
        addTo(named(listed.name), state, listed.size, listed.crc, current);
    }

    // The wanted entries of the next date, `found` (which must outlive the
    // next call). Consecutive dates hold mostly the same names in the same
    // order: each name is first compared with the one that followed the
    // previous match in the date before, and looked up only when it differs.
    void addDate(const DateMatches& found, std::int64_t state, bool current)
    {
        // Keeps the slot of each match of this date, so that the next call can step through them
        // without hashing. The pointers stay good while found_ grows, as an unordered_map does not
        // move its elements when it rehashes.
        std::vector<Found*> slots(found.matches.size());
        std::size_t next = 0;  // in the previous date
        for (std::size_t i = 0; i < found.matches.size(); ++i) {
            const std::string_view name = found.name(i);
            Found* slot = nullptr;
            if (previous_ && next < previous_->matches.size() && previous_->name(next) == name) {
                slot = previousSlots_[next++];
            } else {
                // Brings the two dates back into step after a lookup. With a, b, c before and a, c
                // now, c differs from the expected b, is looked up, and sets `next` past position
                // 2. A name the previous date did not hold leaves `next` alone: in a, x, b the
                // lookup of x still lets b match directly.
                slot = &named(name);
                if (previous_ && slot->date + 1 == date_)
                    next = slot->position + 1;
            }
            slot->date = date_;
            slot->position = i;
            addTo(*slot, state, found.matches[i].size, found.matches[i].crc, current);
            slots[i] = slot;
        }
        // Stored as a pointer, which is why `found` has to outlive the next call.
        previous_ = &found;
        previousSlots_ = std::move(slots);
        ++date_;
    }

    // Moves the versions out of the search, so it can be called only once. The ordered map gives
    // the callers the names sorted.
    std::map<std::string, std::vector<FileVersion>> result()
    {
        std::map<std::string, std::vector<FileVersion>> out;
        for (auto& [name, found] : found_)
            out.emplace(name, std::move(found.versions));
        return out;
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };
    struct Found {
        std::vector<FileVersion> versions;
        // One below the maximum so that adding 1 does not wrap to 0, which would make a fresh
        // entry look as if the date before date 0 had held it.
        std::size_t date = std::numeric_limits<std::size_t>::max() - 1;  // the last date added that held it
        std::size_t position = 0;  // its place among that date's matches
    };

    Found& named(std::string_view name)
    {
        auto found = found_.find(name);
        if (found == found_.end())
            found = found_.emplace(std::string(name), Found {}).first;
        return found->second;
    }

    static void addTo(Found& found, std::int64_t state, std::uint64_t size, std::uint32_t crc, bool current)
    {
        // A new version starts only when size or CRC differ from the last one, so dates must be
        // added oldest first, and the state kept is the oldest of an unchanged run. Contents A, A,
        // B give two versions; A, B, A give three, because only neighbours are compared. An
        // unchanged file still gets marked current once the current date is reached.
        std::vector<FileVersion>& versions = found.versions;
        if (versions.empty() || versions.back().size != size || versions.back().crc != crc)
            versions.push_back({state, size, crc, current});
        else if (current)
            versions.back().current = true;
    }

    std::string wanted_;
    std::unordered_map<std::string, Found, Hash, std::equal_to<>> found_;
    const DateMatches* previous_ = nullptr;
    std::vector<Found*> previousSlots_;
    std::size_t date_ = 0;
};

}  // namespace

std::int64_t localMoment(std::int64_t year, unsigned month, unsigned day, int hour, int minute, int second)
{
    // The UTC reading, corrected by the zone's offset at that moment.
    const std::int64_t asUtc = daysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // The local reading is first taken as if it were UTC, and the system then shows that moment in
    // local time. The difference is the zone's offset. With 12:00 in a zone two hours ahead, the
    // system shows 14:00, so two hours come off and the result is 10:00 UTC. If the conversion
    // fails, the reading is returned uncorrected.
    platform::CalendarTime local;
    if (!platform::localCalendarTime(asUtc, local))
        return asUtc;
    const std::int64_t shown =
        daysSinceEpoch(local.year, static_cast<unsigned>(local.month), static_cast<unsigned>(local.day)) * 86400
        + local.hour * 3600 + local.minute * 60 + local.second;
    return asUtc - (shown - asUtc);
}

std::int64_t archiveStateTime(const std::string& archive, const ArchiveIndex& index)
{
    // The time in the archive's label comes first because it stays with the file when it is copied
    // or touched. The file's modification time serves only archives without one. keepVersion,
    // keptChain and pruneVersions all use this function, so that a version's state and the
    // archive's can be compared for equality.
    if (const std::optional<ArchiveLabel> label = parseArchiveLabel(index.comment); label && label->packed)
        return *label->packed;
    platform::SystemError error;
    return platform::examineNode(archive, error).mtimeSeconds;
}

std::string datedFolderName(std::int64_t state, bool withSeconds)
{
    platform::CalendarTime local;
    if (!platform::localCalendarTime(state, local))
        local = {};
    // The time is written with dots because Windows file names cannot hold colons. Year first and
    // fixed widths make the folders sort by date. A leap second, shown as 60, is written as 59.
    char text[40];
    if (withSeconds)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d.%02d.%02d", local.year, local.month, local.day,
                      local.hour, local.minute, std::min(local.second, 59));
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d.%02d", local.year, local.month, local.day, local.hour,
                      local.minute);
    return text;
}

std::string versionPathFor(const std::string& backupFolder, const std::string& archive, const std::string& dated)
{
    // The archive's path inside the backup folder is repeated below the dated folder, so that
    // archives of the same name in different subfolders do not collide. versionFiles builds the
    // same path when it looks for versions.
    return join(join(join(backupFolder, std::string(kVersionsFolder)), dated),
                relativeArchivePath(backupFolder, archive));
}

std::optional<VersionFault> keepVersion(const std::string& backupFolder, const std::string& archive,
                                        const std::string& replacement, const std::string& folder, VersionKept& kept,
                                        const std::atomic<bool>& cancel)
{
    ArchiveReader old;
    platform::SystemError error;
    if (!old.openArchive(archive, error))
        return VersionFault {error ? VersionFaultKind::System : VersionFaultKind::Unreadable, archive, error};
    const ArchiveIndex fresh = readArchiveIndex(replacement, error);
    if (!fresh.readable)
        return VersionFault {error ? VersionFaultKind::System : VersionFaultKind::Unreadable, replacement, error};

    // The contents of the replacement by name, to compare the old archive against. Only its index
    // is read, not its data.
    std::unordered_map<std::string, ListedEntry> now;
    now.reserve(fresh.names.size());
    for (std::size_t i = 0; i < fresh.names.size(); ++i)
        now.emplace(fresh.names[i], listedOf(fresh.names[i], fresh.entries[i]));
    const ArchiveIndex& index = old.index();
    std::vector<ListedEntry> list;
    std::vector<std::size_t> changed;
    list.reserve(index.names.size());
    // Every entry goes into the list, but only files and links that the replacement lacks or holds
    // with other content are copied. The rest can later be found in the newer archive, which keeps
    // the version small. Files new in the replacement do not appear at all, as this date did not
    // have them.
    for (std::size_t i = 0; i < index.names.size(); ++i) {
        list.push_back(listedOf(index.names[i], index.entries[i]));
        if (list.back().type == ListedType::Folder)
            continue;
        const auto found = now.find(index.names[i]);
        if (found == now.end() || !sameContent(found->second, list.back()))
            changed.push_back(i);
    }

    kept = {};
    kept.state = archiveStateTime(archive, index);
    // A version of the same state (a run killed after writing it) is
    // written again; another state's under that minute keeps its place.
    std::string path;
    // The first name tried has only minutes, the second adds seconds, and from the third on a
    // number follows, starting with " (2)". A candidate is taken when nothing is there, or when
    // what is there is a version with the same folder and state. After 100 names in use it gives
    // up with a fault.
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
        std::string dated = datedFolderName(kept.state, attempt > 0);
        if (attempt > 1)
            dated += " (" + std::to_string(attempt) + ")";
        const std::string candidate = versionPathFor(backupFolder, archive, dated);
        platform::SystemError missing;
        platform::examineNode(candidate, missing);
        if (missing) {
            path = candidate;
            break;
        }
        const ArchiveIndex there = readArchiveIndex(candidate, missing);
        const auto label = there.readable ? parseVersionLabel(there.comment) : std::nullopt;
        if (label && label->folder == folder && label->state == kept.state)
            path = candidate;
    }
    if (path.empty())
        return VersionFault {VersionFaultKind::System, archive, {}};
    std::error_code ec;
    fs::create_directories(pathFromUtf8(path).parent_path(), ec);
    if (ec)
        return VersionFault {VersionFaultKind::System, utf8FromPath(pathFromUtf8(path).parent_path()),
                             platform::SystemError::fromErrorCode(ec, path)};

    platform::ReplaceFile file;
    platform::ReplaceFile::removeLeftovers(path);
    if (platform::SystemError createError = file.create(path))
        return VersionFault {VersionFaultKind::System, createError.path(), createError};
    try {
        VersionWriter writer(file);
        // Cancellation is checked between entries, and leaving here commits nothing. An entry that
        // fails its check is counted as damaged and left out but stays in the list, so stateAt
        // reports it as lost unless a newer archive holds the same content.
        for (const std::size_t i : changed) {
            if (cancel.load(std::memory_order_relaxed))
                return VersionFault {VersionFaultKind::Cancelled, path, {}};
            if (writer.copy(old, i))
                ++kept.changed;
            else
                ++kept.damaged;
        }
        // Added after all the copied entries, since versionList and ListReader expect the list
        // last. The label follows as the archive's comment, from which versionFiles reads the
        // state.
        writer.addText(std::string(kListName), versionListText(folder, list), kept.state);
        writer.finish(versionLabelText({folder, kept.state}));
        kept.size = writer.size();
    } catch (const WriteFailure& failure) {
        return VersionFault {VersionFaultKind::System, path, failure.error};
    }
    if (auto fault = checkAndCommit(file, path, cancel))
        return fault;
    // Set only after the commit, so `kept` names no path when a fault is returned.
    kept.path = path;
    return std::nullopt;
}

std::vector<KeptDate> keptDates(const std::string& backupFolder, const std::string& archive,
                                std::vector<VersionFault>* faults)
{
    return keptChain(backupFolder, archive, faults).dates;
}

std::optional<VersionFault> stateAt(const std::string& backupFolder, const std::string& archive, std::int64_t state,
                                    StateOf& out)
{
    out = {};
    out.state = state;
    const KeptChain chain = keptChain(backupFolder, archive, nullptr);
    const auto date = std::find_if(chain.dates.begin(), chain.dates.end(),
                                   [state](const KeptDate& kept) { return kept.state == state; });
    if (date == chain.dates.end())
        return VersionFault {VersionFaultKind::Unreadable, archive, {}};
    // Older versions are left out: they hold contents that had already been replaced before this
    // date. `out.archives` and `indexes` grow together, so a position in one is valid in the
    // other.
    const auto first = static_cast<std::size_t>(date - chain.dates.begin());
    std::vector<const ArchiveIndex*> indexes;
    for (std::size_t d = first; d < chain.dates.size(); ++d) {
        out.archives.push_back(chain.dates[d].path);
        indexes.push_back(&chain.indexes[d]);
    }

    std::vector<ListedEntry> list;
    if (date->current) {
        list = archiveList(*indexes.front());
    } else {
        platform::SystemError error;
        ListReader reader;
        std::optional<std::vector<ListedEntry>> read;
        // The text is parsed at once into entries of its own, because it lives in the reader's
        // buffer and the reader ends with this block.
        if (const auto text = reader.read(date->path, *indexes.front(), error))
            read = parseVersionList(*text);
        if (!read)
            return VersionFault {error ? VersionFaultKind::System : VersionFaultKind::Unreadable, date->path, error};
        list = std::move(*read);
    }
    // Each content from the oldest archive of the chain that holds it.
    const ChainNames names(indexes);
    out.entries.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        StateEntry& entry = out.entries[i];
        entry.listed = std::move(list[i]);
        if (entry.listed.type == ListedType::Folder)
            continue;
        // Name and content must both match, since a newer archive can hold the same name with
        // later content. If a file is unchanged at the next date and altered after it, its own
        // version lacks it and the following version supplies it. A file that no archive supplies
        // stays in the entries and is counted as lost.
        for (std::uint32_t at = names.first(entry.listed.name); at != ChainNames::kNone; at = names.place(at).next) {
            const ChainNames::Place& place = names.place(at);
            const ArchiveIndex& index = *indexes[place.archive];
            if (holdsContent(index.names[place.entry], index.entries[place.entry], entry.listed)) {
                entry.archive = place.archive;
                entry.entry = place.entry;
                break;
            }
        }
        if (!entry.archive)
            ++out.lost;
    }
    return std::nullopt;
}

std::optional<VersionFault> readState(
    const StateOf& state,
    const std::function<bool(const ListedEntry& entry, const std::string& content, bool readable)>& visit)
{
    // One reader per archive, opened when an entry first needs it and kept for the rest, so
    // archives that supply nothing are never opened. An archive that does not open ends the whole
    // read with a fault, even after some entries have been visited.
    std::vector<std::unique_ptr<ArchiveReader>> readers(state.archives.size());
    std::string content;
    for (const StateEntry& entry : state.entries) {
        content.clear();
        // Folders have no content and count as readable. A lost file is visited too, with empty
        // content and `readable` false, so that the visitor learns of it. When the visitor returns
        // false the read stops, which is not a fault.
        bool readable = entry.listed.type == ListedType::Folder;
        if (entry.archive) {
            auto& reader = readers[*entry.archive];
            if (!reader) {
                reader = std::make_unique<ArchiveReader>();
                platform::SystemError error;
                if (!reader->openArchive(state.archives[*entry.archive], error))
                    return VersionFault {error ? VersionFaultKind::System : VersionFaultKind::Unreadable,
                                         state.archives[*entry.archive], error};
            }
            readable = reader->readContent(entry.entry, content, std::numeric_limits<std::size_t>::max());
        }
        if (!visit(entry.listed, content, readable))
            break;
    }
    return std::nullopt;
}

std::map<std::string, std::vector<FileVersion>> filesNamed(const std::vector<const StateOf*>& oldestFirst,
                                                           std::int64_t currentState, const std::string& text)
{
    NameSearch search(text);
    for (const StateOf* state : oldestFirst) {
        // The states must come oldest first, as the parameter's name says, because NameSearch
        // compares each content only with the one before it.
        const bool current = state->state == currentState;
        for (const StateEntry& entry : state->entries) {
            if (search.wanted(entry.listed))
                search.add(entry.listed, state->state, current);
        }
    }
    return search.result();
}

std::map<std::string, std::vector<FileVersion>> filesNamed(const std::string& backupFolder, const std::string& archive,
                                                           const std::string& text)
{
    const KeptChain chain = keptChain(backupFolder, archive, nullptr);
    const std::size_t count = chain.dates.size();
    // What each date held of the wanted files; a date whose list does not
    // read back is left out, as stateAt refuses it.
    std::vector<DateMatches> found(count);
    // Chars and not a vector<bool>: the threads write different elements at the same time, and
    // packed bits would share a byte.
    std::vector<char> read(count, 0);
    const NameSearch wanted(text);
    std::atomic<std::size_t> next {0};
    // What a helper thread throws (memory running out) is thrown here
    // once all have ended.
    std::exception_ptr thrown;
    std::mutex throwing;
    const auto work = [&] {
        try {
            // A reader for each thread, since its file and buffers serve one list at a time. The
            // shared search is only read.
            ListReader reader;
            // Each fetch of the counter hands a date to exactly one thread, so found[d] and
            // read[d] need no lock. Raising the counter to `count` after an exception makes the
            // other threads stop once they finish the date in hand.
            for (std::size_t d = next++; d < count; d = next++) {
                DateMatches& matches = found[d];
                if (chain.dates[d].current) {
                    const ArchiveIndex& index = chain.indexes[d];
                    for (std::size_t e = 0; e < index.names.size(); ++e) {
                        // The name is tested before listedOf is called, which copies it and may
                        // have to convert a local time. For a large archive and a rare name that
                        // skips nearly all the work.
                        if (!wanted.holds(index.names[e]))
                            continue;
                        const ListedEntry listed = listedOf(index.names[e], index.entries[e]);
                        if (wanted.wanted(listed))
                            matches.push(listed);
                    }
                    read[d] = 1;
                    continue;
                }
                platform::SystemError error;
                const auto list = reader.read(chain.dates[d].path, chain.indexes[d], error);
                read[d] = list && wanted.scan(*list, matches);
            }
        } catch (...) {
            next = count;
            const std::lock_guard<std::mutex> lock(throwing);
            if (!thrown)
                thrown = std::current_exception();
        }
    };
    // At most four threads and never more than there are dates. hardware_concurrency may return 0
    // when the number is unknown, hence the lower bound of 1. The calling thread does its share:
    // eight cores and three dates give two helpers.
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 4, std::max<std::size_t>(count, 1)});
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers, the same work.
    }
    work();
    // Every helper is joined before anything is rethrown, since destroying a running thread object
    // would end the program. work() catches what it throws, so this point is always reached after
    // it.
    for (std::thread& helper : helpers)
        helper.join();
    if (thrown)
        std::rethrow_exception(thrown);

    // The results are put together on one thread and in date order, whatever order the lists were
    // read in, as addDate depends on the date before.
    NameSearch search(text);
    for (std::size_t d = 0; d < count; ++d) {
        if (!read[d])
            continue;
        search.addDate(found[d], chain.dates[d].state, chain.dates[d].current);
    }
    return search.result();
}

std::vector<bool> versionsKept(const std::vector<std::int64_t>& states, const VersionRule& rule, std::int64_t now)
{
    constexpr std::int64_t kDay = 86400;
    constexpr std::int64_t kMonth = 2629746;  // an average Gregorian month
    // The three spans follow one another. With 7 days, 4 weeks and 12 months they end at 7, 35 and
    // about 400 days of age. Negative settings count as zero, and a span of zero keeps nothing of
    // its own.
    const std::int64_t dayEnd = std::int64_t(std::max(rule.days, 0)) * kDay;
    const std::int64_t weekEnd = dayEnd + std::int64_t(std::max(rule.weeks, 0)) * 7 * kDay;
    const std::int64_t monthEnd = weekEnd + std::int64_t(std::max(rule.months, 0)) * kMonth;
    std::vector<std::size_t> order(states.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Newest first, so that the first state seen in a week or month, the one kept, is its newest.
    // Going through positions leaves `states` as it is and lets `keep` answer in the caller's
    // order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return states[a] > states[b]; });
    std::vector<bool> keep(states.size(), false);
    std::set<std::int64_t> weeks;
    std::set<std::int64_t> months;
    for (const std::size_t i : order) {
        const std::int64_t age = now - states[i];
        platform::CalendarTime local;
        if (!platform::localCalendarTime(states[i], local))
            local = {};
        const std::int64_t day =
            daysSinceEpoch(local.year, static_cast<unsigned>(local.month), static_cast<unsigned>(local.day));
        // A state later than `now` has a negative age and is always kept here, even with zero
        // days. An age equal to a limit belongs to the next span.
        if (age < dayEnd) {
            keep[i] = true;
        } else if (age < weekEnd) {
            // Weeks from Monday: 1970-01-01 was a Thursday.
            const std::int64_t week = (day + 3 >= 0 ? day + 3 : day - 3) / 7;
            keep[i] = weeks.insert(week).second;
        } else if (age < monthEnd) {
            // Counts months from year 0, so December and the January after it get neighbouring
            // numbers and the same month of two years never shares one.
            keep[i] = months.insert(std::int64_t(local.year) * 12 + local.month - 1).second;
        }
    }
    return keep;
}

PruneResult pruneVersions(const std::string& backupFolder, const std::string& archive, const VersionRule& rule,
                          std::int64_t now, const std::atomic<bool>& cancel)
{
    PruneResult result;
    platform::SystemError error;
    const ArchiveIndex current = readArchiveIndex(archive, error);
    // Without the archive's state there is no telling which versions repeat it, so nothing is
    // removed.
    if (!current.readable)
        return result;
    const std::int64_t currentState = archiveStateTime(archive, current);
    const std::string versionsFolder = join(backupFolder, std::string(kVersionsFolder));
    std::vector<VersionFile> versions = versionFiles(backupFolder, archive, nullptr);

    // Every removal goes through here. After a failure the fault is set and the caller returns at
    // once, leaving the remaining versions in place; `pruned` counts those already gone.
    const auto remove = [&](const std::string& path) {
        if (platform::SystemError removeError = removeVersionFile(path, versionsFolder)) {
            result.fault = VersionFault {VersionFaultKind::System, path, std::move(removeError)};
            return false;
        }
        ++result.pruned;
        return true;
    };
    // Versions that repeat what the archive holds.
    std::vector<VersionFile> chain;
    for (VersionFile& version : versions) {
        if (version.label.state == currentState) {
            if (!remove(version.path))
                return result;
        } else if (version.label.state < currentState) {
            // The order from versionFiles is kept, so chain, states and keep share their positions
            // and run oldest first. Versions of a later state than the archive's are neither
            // removed nor made part of the chain.
            chain.push_back(std::move(version));
        }
    }
    std::vector<std::int64_t> states;
    for (const VersionFile& version : chain)
        states.push_back(version.label.state);
    const std::vector<bool> keep = versionsKept(states, rule, now);

    // Oldest first: the pruned ones before the first kept version are
    // needed by no kept date.
    std::size_t i = 0;
    // Nothing needs saving from these, as a kept date looks only at its own version and newer
    // ones. With keep = no, yes, no, no, yes this removes the first and stops at position 1; the
    // loop below then merges positions 2 and 3 into it and goes on at 4.
    for (; i < chain.size() && !keep[i]; ++i) {
        if (!remove(chain[i].path))
            return result;
    }
    while (i < chain.size()) {
        // Checked between groups, so that stopping here leaves no group half done: each kept
        // version is either untouched or already merged, with its pruned neighbours gone.
        if (cancel.load(std::memory_order_relaxed))
            return result;
        std::size_t next = i + 1;
        while (next < chain.size() && !keep[next])
            ++next;
        if (next == i + 1) {
            i = next;
            continue;
        }
        // chain[i] is kept; chain[i+1 .. next-1] go. The entries of those
        // that chain[i]'s date still needs move into it first.
        const VersionFile& kept = chain[i];
        auto keptReader = std::make_unique<ArchiveReader>();
        std::optional<std::vector<ListedEntry>> list;
        if (keptReader->openArchive(kept.path, error))
            list = versionList(*keptReader);
        if (!list) {
            result.fault =
                VersionFault {error ? VersionFaultKind::System : VersionFaultKind::Unreadable, kept.path, error};
            return result;
        }
        const auto held = entriesByName(keptReader->index(), true);
        std::vector<std::unique_ptr<ArchiveReader>> pruned;
        std::vector<std::unordered_map<std::string, std::size_t>> prunedNames;
        for (std::size_t p = i + 1; p < next; ++p) {
            auto reader = std::make_unique<ArchiveReader>();
            if (!reader->openArchive(chain[p].path, error)) {
                result.fault = VersionFault {error ? VersionFaultKind::System : VersionFaultKind::Unreadable,
                                             chain[p].path, error};
                return result;
            }
            prunedNames.push_back(entriesByName(reader->index(), true));
            pruned.push_back(std::move(reader));
        }
        std::vector<std::pair<std::size_t, std::size_t>> needed;  // (pruned version, entry)
        for (const ListedEntry& listed : *list) {
            if (listed.type == ListedType::Folder)
                continue;
            // What the kept version already holds with the right content needs no copy. The rest
            // is sought in the pruned versions, oldest first. If none has it, a newer archive that
            // stays is left to supply it, just as before the pruning.
            const auto own = held.find(listed.name);
            if (own != held.end()
                && sameContent(listedOf(listed.name, keptReader->index().entries[own->second]), listed))
                continue;
            // This is the loss being prevented: a file unchanged at the pruned date but altered
            // after it lies only in the pruned version, while the kept date's list still names it.
            // The first match is enough, since equal type, size and CRC count as the same content.
            for (std::size_t p = 0; p < pruned.size(); ++p) {
                const auto found = prunedNames[p].find(listed.name);
                if (found != prunedNames[p].end()
                    && sameContent(listedOf(listed.name, pruned[p]->index().entries[found->second]), listed)) {
                    needed.emplace_back(p, found->second);
                    break;
                }
            }
        }
        if (!needed.empty()) {
            platform::ReplaceFile file;
            platform::ReplaceFile::removeLeftovers(kept.path);
            if (platform::SystemError createError = file.create(kept.path)) {
                result.fault = VersionFault {VersionFaultKind::System, createError.path(), createError};
                return result;
            }
            try {
                VersionWriter writer(file);
                // All but the list, which was the last entry when versionList read it. It is
                // written anew after the entries moved in, so that it stays last.
                const std::size_t own = keptReader->index().names.size() - 1;
                for (std::size_t e = 0; e < own; ++e)
                    writer.copy(*keptReader, e);
                for (const auto& [p, e] : needed)
                    writer.copy(*pruned[p], e);
                // The list and the label are the version's own, so it still stands for the same
                // date and merely carries more of the contents.
                writer.addText(std::string(kListName), versionListText(kept.label.folder, *list), kept.label.state);
                writer.finish(versionLabelText(kept.label));
            } catch (const WriteFailure& failure) {
                result.fault = VersionFault {VersionFaultKind::System, kept.path, failure.error};
                return result;
            }
            // Closed before the rename: Windows renames over no open file.
            pruned.clear();
            keptReader.reset();
            if (auto fault = checkAndCommit(file, kept.path, cancel)) {
                result.fault = std::move(fault);
                return result;
            }
            ++result.merged;
        }
        // When nothing had to be moved the readers are still open, and Windows may refuse to
        // delete an open file.
        pruned.clear();
        // Only after the merged version is in place. If the run ends before this point, the pruned
        // versions are still there and no content is lost; the next run finds them and removes
        // them.
        for (std::size_t p = i + 1; p < next; ++p) {
            if (!remove(chain[p].path))
                return result;
        }
        i = next;
    }
    return result;
}

}  // namespace salvenda::backup
