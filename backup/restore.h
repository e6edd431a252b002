#pragma once
// Putting back what a folder held at one kept date (versions.h): some of its
// files and folders, or all of them, into the place they came from or into
// another folder.
//
// Entries keep their names below the destination: the folder's archive
// names them from the folder's own name ("Documentos/sub/a.txt"), so the
// original place is the folder's parent, and a chosen folder X receives
// X/Documentos/sub/a.txt. Each file's content is streamed from the archive
// or version that holds it into the atomic replacement of its target
// (platform/replacefile.h), checked against its CRC-32 and sizes before it
// takes the target's name, and given its modification time and, where the
// system has them, its permission bits. Links come back as links; Windows
// makes none (see platform::PendingLink): a link entry there is not
// restored and is told (LinkUnsupported). Folders are made as needed;
// those the restore made get their modification times and permission bits
// at the end, once nothing more is written into them.
//
// Nothing is ever deleted: files that the folder did not hold at that date
// stay as they are. A file that is already there with the same content
// (size and CRC-32; a link with the same target) is left alone and counted.
// A different file in the way is handled as the request's conflict answer
// says: Replace hands the current file to the caller's `toTrash` (the
// window moves it to the desktop's trash) once the restored copy is
// complete on disk and checked, right before it takes the name (should that
// rename fail, the current file is in the trash and the entry is told); KeepBoth puts the restored copy beside it, the
// date in its name; Skip leaves it. A folder in the way of a file, or a file
// in the way of a folder, is never replaced: the entry fails.
//
// An entry's name comes from the archive and is outside input. A name that
// would leave the destination (absolute, a drive, a ".." or "." step, an
// empty step, a NUL, a backslash where it separates folders) is refused.
// A name the destination's system cannot hold (Windows: reserved
// characters, a trailing dot or space, a device name; any system: a name
// longer than its limit, for a file or link less the 16 characters its
// temporary name adds) is restored under a safe name and told. No file
// is written through a link: every folder on the way below the destination
// must be a real folder, also one the restore itself made, else the entry
// fails with IsLink (an archive holding "a -> /etc" and "a/passwd" writes
// no /etc/passwd). The destination itself may be reached through a link:
// it is the user's choice. (Folders are looked at right before they are
// used; a program that swaps a folder for a link in between is not
// guarded against.)
//
// An entry whose data fail their check is not written (a target already
// there stays as it was) and is told; the others are written. An entry whose
// content is found in no archive or version (lost) is told.
//
// Each entry's place is decided in order on the calling thread; meanwhile
// the files' contents are written by one thread per core, as their places
// are decided (each reads the archives with its own readers). The restore blocks; call it from a
// worker thread. `progress` and `ask` are called on that thread; `toTrash`
// on the writing threads, one call at a time.

#include "backup/versions.h"
#include "platform/pathrules.h"
#include "platform/systemerror.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace salvenda::backup {

// What to do with a different file already at an entry's place.
enum class ConflictAnswer {
    Replace,  // the current file goes to `toTrash`, then the restored one takes its place
    KeepBoth,  // the restored copy takes the date in its name: "carta (2026-12-15 21.30).odt"
    Skip,  // the current file stays, the entry is not restored
    Ask,  // the request's `ask` is asked once, at the first such file, for the whole restore
};

struct RestoreRequest {
    // Where the archives are read from: the backup folder or a mirror
    // (findArchive), and the folder's archive there.
    std::string place;
    std::string archive;
    // The folder as the folder list names it: its parent is the original
    // place.
    std::string folder;
    // The kept date to put back (KeptDate::state).
    std::int64_t state = 0;
    // Entry names of the archive ("Documentos/sub/a.txt") or folders in it
    // ("Documentos/sub/" or "Documentos/sub": everything below it);
    // empty: the whole folder.
    std::vector<std::string> selection;
    // A folder to restore into; none: the original place.
    std::optional<std::string> destination;
    ConflictAnswer conflicts = ConflictAnswer::Ask;
    // Asked once for Ask; its answer Ask (or no `ask`) counts as Skip.
    std::function<ConflictAnswer()> ask;
    // Takes the current file at `path` away (to the trash) before the
    // restored one replaces it; no error when it did. None: Replace is
    // refused for each such file (NoTrash).
    std::function<platform::SystemError(const std::string& path)> toTrash;
    // The rules of the names the destination's system holds; tests give
    // another system's.
    platform::PathRules rules = platform::pathRules();
};

// Why a name of the archive cannot be written as it is.
enum class NameProblem {
    None,
    // Refused: it would leave the destination, or names nothing.
    Absolute,  // begins with a separator
    Drive,  // begins with a drive ("C:"), where drives exist
    DotStep,  // a "." or ".." step
    EmptyStep,  // two separators in a row
    Nul,  // a NUL character
    Backslash,  // a backslash, where it separates folders
    // Restored under a safe name.
    ReservedCharacter,  // < > : " | ? * where the system refuses them
    ControlCharacter,  // a character below U+0020 where the system refuses them
    TrailingDotOrSpace,  // where the system drops them
    DeviceName,  // CON, NUL.txt, COM1... where they name devices
    NotUtf8,  // bytes that are no UTF-8, where names are UTF-16
    TooLong,  // longer than the system's limit for one name
};

// True for the problems that refuse the entry (it would leave the
// destination); the others are restored under a safe name.
bool refusesEntry(NameProblem problem);

// The first problem of the step `step` (one name, no separator) under
// `rules`, and the safe name it is written under in `safe`. Refusing
// problems leave `safe` empty.
NameProblem nameProblem(const std::string& step, const platform::PathRules& rules, std::string* safe = nullptr);

// The problem of a whole entry name ("Documentos/a:b.txt", a folder's with
// a trailing "/"): the first refusing one, else the first of its steps.
NameProblem entryNameProblem(const std::string& name, const platform::PathRules& rules);

// "carta (2026-12-15 21.30).odt": `name` with `date` before its extension
// (a leading dot, as in ".bashrc", is no extension).
std::string nameWithDate(const std::string& name, const std::string& date);

enum class RestoreFailure {
    System,  // the system refused (`error` says why; IsLink: a link on the way)
    Damaged,  // the entry's data failed their check: not written
    Unreadable,  // the archive or version holding it could not be opened (`error`, when the system said why)
    Refused,  // its name would leave the destination (`name` says why)
    NoTrash,  // Replace with no `toTrash`: the current file stays
    NotTrashed,  // `toTrash` failed (`error`): the current file stays
    LinkUnsupported,  // a link, on a system where the restore makes none
};

struct RestoreFailed {
    std::string name;  // the entry's name in the archive
    std::string path;  // where it was to go; empty when refused
    RestoreFailure cause = RestoreFailure::System;
    platform::SystemError error;
    NameProblem problem = NameProblem::None;  // for Refused
};

// An entry (or a folder on its way) written under a safe name.
struct RestoreRenamed {
    std::string name;  // the name in the archive (a folder's ends in "/")
    std::string path;  // where it went
    NameProblem problem = NameProblem::None;
};

// A file restored beside a different current one, or one that replaced it.
struct RestorePlaced {
    std::string name;
    std::string path;
};

struct RestoreReport {
    // The date's state could not be read (a date with no version, an
    // unreadable chain): nothing was written.
    std::optional<VersionFault> fault;
    // With `fault`: the archive has no kept date `state` (keptDates tells
    // which it has).
    bool noSuchDate = false;
    // The destination is not a folder that can take files (`destination`
    // names it): nothing was written.
    platform::SystemError destinationError;
    // The folder the entries' names are taken from (the original place, or
    // the chosen folder).
    std::string root;
    std::uint64_t restored = 0;  // files and links written, those below included
    std::uint64_t bytes = 0;  // their content's bytes
    std::uint64_t foldersMade = 0;
    std::uint64_t identical = 0;  // already there with the same content: left alone
    std::uint64_t skipped = 0;  // a different current file kept by Skip
    std::vector<RestorePlaced> replaced;  // the current file went to `toTrash`
    std::vector<RestorePlaced> keptBoth;  // `path`: the restored copy's dated name
    std::vector<RestoreFailed> failed;
    std::vector<RestoreRenamed> renamed;
    std::vector<std::string> lost;  // entries whose content lies nowhere (names)
    std::vector<std::string> unmatched;  // items of the selection that name no entry of that date
    // The conflict answer used, once asked (Ask when no file was in the way).
    ConflictAnswer answer = ConflictAnswer::Ask;
    bool cancelled = false;

    // Every selected entry is there as it was at that date (restored, or
    // already identical); skipped ones count as not there.
    bool complete() const
    {
        return !fault && !destinationError && !cancelled && failed.empty() && lost.empty() && unmatched.empty()
               && skipped == 0;
    }
};

struct RestoreProgress {
    std::uint64_t entriesDone = 0;
    std::uint64_t entriesTotal = 0;  // selected entries
    std::uint64_t bytesDone = 0;  // content bytes read so far
    std::uint64_t bytesTotal = 0;  // of the selected files and links
    std::string name;  // the entry being restored
};

using RestoreProgressFunction = std::function<void(const RestoreProgress&)>;

// The original place of the folder `folder` as listed: its parent, or the
// folder itself for a root (whose entries are named from the root).
std::string originalPlace(const std::string& folder);

RestoreReport restoreState(const RestoreRequest& request, const RestoreProgressFunction& progress,
                           const std::atomic<bool>& cancel);

// Where the folder's archive can be read: the backup folder when it holds
// it, else the first mirror that does.
struct ArchiveSource {
    std::string place;  // the backup folder or that mirror
    std::string archive;  // the archive's path there
    int mirror = -1;  // which mirror (index into the mirrors); -1: the backup folder
};

// Looks for the archive of the folder `folder` (as listed) in `backupFolder`,
// then in each of `mirrors` in order; none when no place holds one that
// reads.
std::optional<ArchiveSource> findArchive(const std::string& folder, const std::string& backupFolder,
                                         const std::vector<std::string>& mirrors);

}  // namespace salvenda::backup
