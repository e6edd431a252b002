/*
 * Decides which folder holds the settings files, and reads and writes them there. Reads go through
 * readPath(), which falls back to m_olderFolder for a file that m_folder lacks; writes call
 * makeFolder() and then use path(), so a file moves to the new folder the first time it is
 * written, and the older one is left in place. A set m_unknownFolder makes makeFolder() throw,
 * which stops a write before it touches a file. Methods that load tell a missing file by an empty
 * optional, not by an error.
 */
#include "frontend/settingsfiles.h"

#include "backup/utf8.h"
#include "platform/configfolder.h"
#include "platform/fileaccess.h"
#include "platform/linebreak.h"
#include "platform/programfolder.h"

#include <filesystem>
#include <system_error>

namespace salvenda::frontend {

namespace {

constexpr std::string_view kUserFolderName = "salvenda";

// `name` inside `folder`; "" is the root folder (a program there has "" as
// its folder), and a folder that ends with its separator ("/") takes none.
std::string inside(const std::string& folder, std::string_view name)
{
    const char separator = platform::pathSeparator();
    // The '/' is tested besides the system's separator because Windows takes both: "C:/datos/"
    // needs no backslash added.
    if (!folder.empty() && (folder.back() == separator || folder.back() == '/'))
        return folder + std::string(name);
    return folder + separator + std::string(name);
}

// Paths are kept here as UTF-8. Building a filesystem path straight from such a string would read
// it in the system's code page on Windows and spoil accented names.
std::filesystem::path systemPath(const std::string& path) { return backup::pathFromUtf8(path); }

}  // namespace

SettingsFiles::SettingsFiles(std::string folder)
    : m_folder(std::move(folder))
{ }

SettingsFiles::SettingsFiles(std::string folder, std::string olderFolder)
    : m_folder(std::move(folder))
    , m_olderFolder(std::move(olderFolder))
{ }

SettingsFiles SettingsFiles::ofProgram(const std::string& programFolder)
{
    const std::string programPlace = programFolder.empty() ? std::string(1, platform::pathSeparator()) : programFolder;
    // checkCanCreateIn() gives an error, so "!" means that files can be created. Both conditions
    // are needed: a folder that may be written still does not keep the settings when it holds the
    // mark.
    if (!platform::checkCanCreateIn(programPlace) && !isRegularFile(inside(programPlace, kInstalledMark)))
        return SettingsFiles(programFolder);
    std::string config;
    platform::SystemError unknown = platform::userConfigFolder(config);
    // When the user's folder cannot be told, the path inside the error takes its place, so
    // folder() still has something to show. The error must be moved only after this line has used
    // it.
    SettingsFiles files(inside(unknown ? unknown.path() : config, kUserFolderName), programFolder);
    files.m_unknownFolder = std::move(unknown);
    return files;
}

std::string SettingsFiles::path(std::string_view fileName) const { return inside(m_folder, fileName); }

// Without an older folder the path is returned untested. With one, the own file wins, then the
// older; if neither exists the own path is returned, and the caller's isRegularFile() finds it
// missing. An unknown user folder is not looked into at all.
std::string SettingsFiles::readPath(std::string_view fileName) const
{
    std::string own = path(fileName);
    if (m_olderFolder.empty())
        return own;
    if (!m_unknownFolder && isRegularFile(own))
        return own;
    std::string older = inside(m_olderFolder, fileName);
    return isRegularFile(older) ? older : own;
}

void SettingsFiles::makeFolder() const
{
    if (m_unknownFolder)
        throw FileError(FileError::Action::MakeFolder, m_folder, m_unknownFolder.withPath(m_folder));
    if (m_olderFolder.empty())
        return;  // a folder named by hand is not made
    // The overload with an error code reports a failure there instead of throwing
    // filesystem_error, so callers get a FileError. A folder that exists already is no error.
    std::error_code error;
    std::filesystem::create_directories(systemPath(m_folder), error);
    if (error)
        throw FileError(FileError::Action::MakeFolder, m_folder, platform::SystemError::fromErrorCode(error, m_folder));
}

std::optional<SettingsFiles::FolderList> SettingsFiles::loadFolderList() const
{
    const std::string file = readPath(kFolderList);
    if (!isRegularFile(file))
        return std::nullopt;
    // An empty file gives a list without a value missing: the optional is set, unlike for a file
    // that is not there.
    FolderList list;
    list.entries = loadLines(file, list.encoding);
    return list;
}

void SettingsFiles::saveFolderList(const std::vector<std::string>& entries, TextEncoding encoding) const
{
    makeFolder();
    saveLines(entries, path(kFolderList), encoding);
}

std::optional<std::string> SettingsFiles::loadPath(std::string_view fileName, TextBuffer& buffer) const
{
    const std::string file = readPath(fileName);
    if (!isRegularFile(file))
        return std::nullopt;
    buffer.loadFromFile(file);
    return pathText(buffer.text());
}

bool SettingsFiles::savePath(std::string_view fileName, std::string_view text, TextBuffer& buffer) const
{
    // Set before the comparison, so that what is compared is the very text that would be saved.
    // The buffer keeps the new text even when nothing is written.
    buffer.setText(text);
    // Written only when what the file says changes: every start loads the
    // files, and a file read from the program folder stays there until the
    // user changes what it says.
    if (holdsPath(readPath(fileName), buffer.text()))
        return false;
    makeFolder();
    buffer.saveToFile(path(fileName));
    return true;
}

void SettingsFiles::writeReport(std::string_view text) const
{
    makeFolder();
    writeBytes(path(kReport), encodeText(withLineBreaks(text, platform::kLineBreak), TextEncoding::Utf8));
}

void SettingsFiles::writeNotice(std::string_view text) const
{
    makeFolder();
    writeBytes(path(kNotice), encodeText(withLineBreaks(text, platform::kLineBreak), TextEncoding::Utf8));
}

void SettingsFiles::writeVerifyReport(std::string_view text) const
{
    makeFolder();
    writeBytes(path(kVerifyReport), encodeText(withLineBreaks(text, platform::kLineBreak), TextEncoding::Utf8));
}

void SettingsFiles::addToNotice(std::string_view text) const
{
    // The earlier notice may be read from the older folder, but the joined one is written in
    // folder(), where later reads find it first.
    const std::string file = readPath(kNotice);
    if (!isRegularFile(file)) {
        writeNotice(text);
        return;
    }
    TextBuffer earlier;
    earlier.loadFromFile(file);
    // pathText() drops the breaks at the end, so one break joins the two: "A\n" and "B" give
    // "A\nB". The earlier text goes first and keeps its headline on the first line.
    writeNotice(pathText(earlier.text()) + "\n" + std::string(text));
}

std::optional<SettingsFiles::Notice> SettingsFiles::takeNotice() const
{
    const std::string file = readPath(kNotice);
    if (!isRegularFile(file))
        return std::nullopt;
    TextBuffer notice;
    notice.loadFromFile(file);
    // The text is taken before the file is removed, and a failed removal is returned beside it
    // rather than thrown, so the notice still reaches the user.
    Notice taken {pathText(notice.text()), std::nullopt};
    std::error_code error;
    std::filesystem::remove(systemPath(file), error);
    if (error)
        taken.notRemoved.emplace(FileError::Action::Remove, file, platform::SystemError::fromErrorCode(error, file));
    return taken;
}

}  // namespace salvenda::frontend
