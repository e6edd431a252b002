#pragma once
// The versions of a folder's archive (versionformat.h says what one is on
// disk): keeping what a run replaces, telling the dates that can be put back,
// what a folder held at one of them, and pruning by the keeping rule.
//
// Versions form a chain back from the current archive. The current archive
// is the folder's whole state, at its name, as before. Each version holds
// what the next newer state replaced or removed, plus the list of the whole
// folder at its date. The content of a path at a date is found in the oldest
// version of that date or later that holds it with the size and CRC-32 the
// date's list gives, else in the current archive; a content found nowhere is
// lost (told, never replaced by another one).
//
// The order of the steps, so that a run killed at any moment leaves every
// kept date restorable and no archive half-written:
//  1. The new archive is written under a temporary name and read back whole
//     (zipwriter.h). Nothing else has changed yet.
//  2. The version of the state it replaces (keepVersion) is written under a
//     temporary name, read back whole and renamed into place. Killed before
//     the rename: only temporary files are left, which the next run clears.
//     Killed after it: the archive still holds that same state, so the
//     version only repeats what the archive holds; the next run that
//     replaces the archive writes the version again over it (the same
//     state: same folder, same "estado"), or pruning removes it as
//     redundant while the archive still holds its state.
//  3. The new archive takes the archive's name (one rename).
//  4. Pruning (pruneVersions), one kept version at a time: the entries of
//     the versions pruned after it that its date still needs are copied
//     into it first (written under a temporary name, read back, renamed over
//     it), and only then are those versions removed. Killed before the
//     removals: the entries lie twice, and the next pruning finds nothing
//     more to copy and removes them.
// No step removes or rewrites anything that a kept date needs before what
// replaces it is complete on disk.

#include "backup/archiveindex.h"
#include "backup/versionformat.h"
#include "platform/systemerror.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace salvenda::backup {

// What went wrong with a version, beyond what the system said.
enum class VersionFaultKind {
    System,  // the system refused (`error` says why)
    Unreadable,  // an archive or version whose index does not read whole
    CheckFailed,  // a version written did not read back as written
    Cancelled,
};

struct VersionFault {
    VersionFaultKind kind = VersionFaultKind::System;
    std::string path;
    platform::SystemError error;
};

// What keeping the version of one replaced archive did.
struct VersionKept {
    std::string path;  // the version written
    std::int64_t state = 0;  // the date of the state it holds
    std::uint64_t changed = 0;  // entries it holds: changed or removed by the run
    // Entries that the run changed or removed whose earlier data failed
    // their check: the version does not hold them, their content at that
    // date is lost (the account says so).
    std::uint64_t damaged = 0;
    std::uint64_t size = 0;  // the version's size
};

// The moment a local calendar date and time names, in seconds since the
// epoch (the zone's offset at that moment taken into account).
std::int64_t localMoment(std::int64_t year, unsigned month, unsigned day, int hour, int minute, int second);

// The date the archive at `archive` holds the state of: its label's
// "fecha", else its modification time.
std::int64_t archiveStateTime(const std::string& archive, const ArchiveIndex& index);

// The version file of `archive` (a path inside `backupFolder`) in the
// dated folder `dated`: versiones/<dated>/<archive's path in the backup
// folder>.
std::string versionPathFor(const std::string& backupFolder, const std::string& archive, const std::string& dated);
// The dated folder's name for `state`: "2026-12-15 21.30" in local time.
std::string datedFolderName(std::int64_t state, bool withSeconds = false);

// Writes the version of the archive at `archive` (the folder `folder`'s
// archive, about to be replaced by `replacement`): every entry of it that
// `replacement` does not hold with the same name, type, size and CRC-32,
// copied as it lies, and its complete list. Called between steps 1 and 3
// above. Returns the fault that kept it from being written; the archive is
// then not to be replaced.
std::optional<VersionFault> keepVersion(const std::string& backupFolder, const std::string& archive,
                                        const std::string& replacement, const std::string& folder, VersionKept& kept,
                                        const std::atomic<bool>& cancel);

// One date of a folder that can be put back.
struct KeptDate {
    std::int64_t state = 0;  // when that state was packed
    std::string path;  // its version; the archive itself for the current state
    bool current = false;
    std::uint64_t changed = 0;  // entries the version holds (changed or removed after that date)
    std::uint64_t size = 0;  // the version's size (of the archive, for the current state)
};

// Every kept date of the archive at `archive`, oldest first, the current
// state last. Versions that cannot be read are left out and told in
// `faults`.
std::vector<KeptDate> keptDates(const std::string& backupFolder, const std::string& archive,
                                std::vector<VersionFault>* faults = nullptr);

// What a folder held at one kept date, entry by entry, and where each
// entry's content lies.
struct StateEntry {
    ListedEntry listed;
    // Index into StateOf::archives of the archive holding its content and
    // the entry's place in that archive's index; none for a folder, or when
    // the content is found nowhere (lost).
    std::optional<std::size_t> archive;
    std::size_t entry = 0;
};

struct StateOf {
    std::int64_t state = 0;
    std::vector<std::string> archives;  // the version chain read, oldest first, the archive last
    std::vector<StateEntry> entries;
    std::uint64_t lost = 0;  // files and links whose content is found nowhere
};

// What the folder of `archive` held at the kept date `state` (one of
// keptDates). A fault when that date's list or the chain cannot be read.
std::optional<VersionFault> stateAt(const std::string& backupFolder, const std::string& archive, std::int64_t state,
                                    StateOf& out);

// Reads every entry of `state` in its order, giving `visit` what the entry
// was and its content (empty for a folder; for a link its target). False
// from `visit` stops. An entry whose content is lost or does not read back
// is given with `readable` false.
std::optional<VersionFault> readState(
    const StateOf& state,
    const std::function<bool(const ListedEntry& entry, const std::string& content, bool readable)>& visit);

// One content a file had over the kept dates, from the first date that has
// it.
struct FileVersion {
    std::int64_t state = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool current = false;  // the content it has in the current state
};

// Each file or link of `oldestFirst` (what a folder held at its kept dates,
// oldest first) whose last name holds `text` (ASCII letters compared
// without regard to case), by name, with its distinct contents in date
// order; `currentState` is the current state's date.
std::map<std::string, std::vector<FileVersion>> filesNamed(const std::vector<const StateOf*>& oldestFirst,
                                                           std::int64_t currentState, const std::string& text);

// The same as filesNamed over the states stateAt gives for every kept date
// of the archive at `archive` (a date whose list does not read back left
// out), without finding where each content lies: each date's list is read
// once (on the processor's cores, a date each) and only the lines whose
// last name holds `text` are read whole. So a list whose other lines are
// not well formed (no run writes one; stateAt refuses it) is searched all
// the same.
std::map<std::string, std::vector<FileVersion>> filesNamed(const std::string& backupFolder, const std::string& archive,
                                                           const std::string& text);

// The versions the rule keeps, given their states (any order) and the time
// now: for each state, true to keep.
std::vector<bool> versionsKept(const std::vector<std::int64_t>& states, const VersionRule& rule, std::int64_t now);

struct PruneResult {
    int pruned = 0;  // versions removed
    int merged = 0;  // kept versions that took entries of pruned ones
    std::optional<VersionFault> fault;  // what stopped the pruning (nothing a kept date needs was removed)
};

// Prunes the versions of the archive at `archive` by `rule`, as step 4
// above; a version that repeats the state the archive holds (a run killed
// after step 2) goes too. Nothing is pruned when the archive cannot be read.
PruneResult pruneVersions(const std::string& backupFolder, const std::string& archive, const VersionRule& rule,
                          std::int64_t now, const std::atomic<bool>& cancel);

}  // namespace salvenda::backup
