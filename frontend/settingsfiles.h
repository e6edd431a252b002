#pragma once
// The program's settings files: the list of folders to back up, the backup
// folder, the two mirror folders, the options (optionsfile.h), and what a
// run leaves beside them (its report, and the notice of an unattended run
// that had problems). Written and read by the rules of textrules.h.
//
// Where they live (ofProgram): in the program folder while this process may
// create files there, so that a copy carried on a removable drive keeps its
// settings with it; otherwise (an installed copy: /usr/bin, C:\Program Files),
// and also when the program folder holds the installer's mark (kInstalledMark:
// the Windows installer puts the program in the user's own, writable
// %LOCALAPPDATA%\Programs\salvenda, where settings would be lost with an
// uninstall), in the user's settings folder, "salvenda" inside platform::userConfigFolder(),
// made with its parents when first written. Nothing a user set in the
// program folder is lost then: a file the user's folder does not hold yet is
// read from the program folder, until a write puts it in the user's folder.
// Failures throw FileError.

#include "frontend/textrules.h"
#include "platform/systemerror.h"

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
    // The options added beside the first settings files (optionsfile.h).
    static constexpr std::string_view kOptions = "opciones.txt";
    // The account of the last run, kept for later reading.
    static constexpr std::string_view kReport = "informe-respaldo.txt";
    // Present when the last unattended run had problems, and what they were.
    static constexpr std::string_view kNotice = "aviso-respaldo.txt";
    // The account of the last check of the copies (backup/verify.h).
    static constexpr std::string_view kVerifyReport = "informe-verificacion.txt";
    // When the copies were last checked whole (lastcheck.h).
    static constexpr std::string_view kLastCheck = "ultima-verificacion.txt";
    // When a backup last ended well (notifications.h).
    static constexpr std::string_view kLastGoodBackup = "ultimo-respaldo.txt";
    // The day each once-a-day notification was last shown (notifications.h).
    static constexpr std::string_view kNotifiedDays = "avisos-dados.txt";
    // Beside the program, put there by the installer: the settings go to the
    // user's settings folder even though the program folder may be written.
    // The portable zip has none.
    static constexpr std::string_view kInstalledMark = "instalado.txt";

    // The files in `folder`, read and written there (a folder named by hand).
    explicit SettingsFiles(std::string folder);
    // Written in `folder`, which is made when missing; a file that `folder`
    // does not hold is read from `olderFolder` when that one holds it.
    SettingsFiles(std::string folder, std::string olderFolder);
    // The settings of the program whose folder is `programFolder`, by the
    // rule above. Makes nothing: makeFolder() or the first write does.
    static SettingsFiles ofProgram(const std::string& programFolder);

    // Where the files are written. When the user's settings folder cannot be
    // told, where it was looked for ("$HOME/.config/salvenda"); every write,
    // and makeFolder(), then refuses with the reason.
    const std::string& folder() const { return m_folder; }
    // The folder read from when folder() lacks a file; empty when none.
    const std::string& olderFolder() const { return m_olderFolder; }
    // The full path of a file in folder(): where it is written.
    std::string path(std::string_view fileName) const;
    // Where the file is read from now: path(), unless only the older folder
    // holds such a file.
    std::string readPath(std::string_view fileName) const;
    // Makes folder() with its parents when it is the user's folder and
    // missing; throws FileError (MakeFolder) when it cannot.
    void makeFolder() const;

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

    // The report and the notice: UTF-8 with its mark, each line ended as
    // this system's text files end them (platform/linebreak.h), the last
    // one too.
    void writeReport(std::string_view text) const;
    void writeNotice(std::string_view text) const;
    void writeVerifyReport(std::string_view text) const;
    // Adds `text` to the notice, after what it tells already when the
    // window has not shown that yet (a failed backup's notice stays).
    void addToNotice(std::string_view text) const;
    struct Notice {
        std::string text;  // breaks as CR LF, none at its end
        // Why the file could not be removed (it will be told again at the
        // next start); nothing when it was.
        std::optional<FileError> notRemoved;
    };
    // The notice, removed from where it was read so that it is told once;
    // nothing when there is none.
    std::optional<Notice> takeNotice() const;

private:
    std::string m_folder;
    std::string m_olderFolder;
    // Why the user's settings folder cannot be told; none otherwise.
    platform::SystemError m_unknownFolder;
};

}  // namespace salvenda::frontend
