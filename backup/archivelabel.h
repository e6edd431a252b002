#pragma once
// The label an archive carries in its ZIP comment, saying which folder it
// holds, so that an archive is never replaced by another folder's:
//
//   salvenda=1
//   carpeta=/home/ana/Documentos
//   huella=3f0c9a1be2d47765
//   fecha=1797456605
//
// A plain "clave=valor" text, one key a line, that archive readers show as it
// is. "salvenda" gives the label's version; later versions add keys, and a
// reader ignores the keys it does not know. "huella" is the fingerprint of
// the folder as it was packed (fingerprint.h); an archive without it (an
// earlier version's, or one that missed a file) is always packed again.
// "fecha" is when the run packed it, in seconds since 1970-01-01 UTC: the
// date of the state it holds, which its version will bear once a later run
// replaces it (versionformat.h).

#include <cstdint>
#include <optional>
#include <string>

namespace salvenda::backup {

struct ArchiveLabel {
    int version = 0;
    std::string folder;  // the folder's full path as the folder list names it
    std::string fingerprint;  // empty when the label has none
    std::optional<std::int64_t> packed;  // "fecha": when it was packed
};

// The comment text for an archive of `folder`, with `fingerprint` when one
// is given, and the moment it is packed when given.
std::string archiveLabelText(const std::string& folder, const std::string& fingerprint = {},
                             std::optional<std::int64_t> packed = {});
// The label in an archive comment; nothing when the comment is not ours.
std::optional<ArchiveLabel> parseArchiveLabel(const std::string& comment);

enum class ArchiveOwner {
    None,  // nothing of that name: the name is free
    ThisFolder,  // an archive of this folder (labelled so, or by an earlier version)
    OtherFolder,  // labelled as another folder's archive
    Unknown,  // an archive without our label that is not laid out as this folder's, or unreadable
};

struct ArchiveOwnership {
    ArchiveOwner owner = ArchiveOwner::None;
    std::string otherFolder;  // the folder named by the label, for OtherFolder
    std::string fingerprint;  // the label's fingerprint, for ThisFolder; empty when none
    // For ThisFolder: the entries' sizes before compression, as its central
    // directory tells them (what packing the folder took last time).
    std::uint64_t contentBytes = 0;
    // For ThisFolder: when it was packed, when the label says.
    std::optional<std::int64_t> packed;
};

// Whose archive lies at `archive`, for the folder `folder`. An archive
// without our label counts as this folder's only when every entry lies under
// the folder's own name, as earlier versions packed it. Folder paths are
// compared without regard to letter case when `ignoreCase` is set (Windows).
// Anything at that path that is not a file (a folder) counts as None: the
// writer refuses it itself.
ArchiveOwnership whoseArchive(const std::string& archive, const std::string& folder, bool ignoreCase);

}  // namespace salvenda::backup
