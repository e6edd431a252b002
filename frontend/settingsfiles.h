#pragma once
// The program's settings files, all in one folder (the program folder): the
// list of folders to back up, the backup folder, the two mirror folders, and
// what a run leaves there (its report, and the notice of an unattended run
// that had problems). Written and read by the rules of textrules.h.

#include "frontend/textrules.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace salvenda::frontend {

class SettingsFiles {
public:
    // One folder per line.
    static constexpr std::string_view kFolderList = "salvenda.txt";
    // One path each.
    static constexpr std::string_view kBackupFolder = "dirrespaldo.txt";
    static constexpr std::string_view kMirror1 = "dircopia1.txt";
    static constexpr std::string_view kMirror2 = "dircopia2.txt";
    // The account of the last run, kept for later reading.
    static constexpr std::string_view kReport = "informe-respaldo.txt";
    // Present when the last unattended run had problems, and what they were.
    static constexpr std::string_view kNotice = "aviso-respaldo.txt";

    explicit SettingsFiles(std::string folder);

    const std::string& folder() const { return m_folder; }
    // The full path of a file in the folder.
    std::string path(std::string_view fileName) const;

    struct FolderList {
        std::vector<std::string> entries;  // as the lines say, blank lines too
        TextEncoding encoding = TextEncoding::Unset;  // for the next save
    };
    // The folder list; nothing when there is no such file.
    std::optional<FolderList> loadFolderList() const;
    // Writes every entry followed by CR LF, in the encoding the list was read in.
    void saveFolderList(const std::vector<std::string>& entries, TextEncoding encoding) const;

    // What a one-path file says (its breaks at the end dropped), read through
    // `buffer`, which remembers the file's encoding; nothing when there is no
    // such file.
    std::optional<std::string> loadPath(std::string_view fileName, TextBuffer& buffer) const;
    // Writes `text` through `buffer`, in the encoding of the file it read
    // last, unless the file says that already. Returns whether it wrote.
    bool savePath(std::string_view fileName, std::string_view text, TextBuffer& buffer) const;

    // The report and the notice: UTF-8 with its mark.
    void writeReport(std::string_view text) const;
    void writeNotice(std::string_view text) const;
    // The notice (breaks as CR LF), removed once read so that it is told
    // once; nothing when there is none.
    std::optional<std::string> takeNotice() const;

private:
    std::string m_folder;
};

}  // namespace salvenda::frontend
