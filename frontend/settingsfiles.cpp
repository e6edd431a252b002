#include "frontend/settingsfiles.h"

#include "platform/programfolder.h"

#include <filesystem>
#include <system_error>

namespace salvenda::frontend {

SettingsFiles::SettingsFiles(std::string folder)
    : m_folder(std::move(folder))
{ }

std::string SettingsFiles::path(std::string_view fileName) const
{
    return m_folder + platform::pathSeparator() + std::string(fileName);
}

std::optional<SettingsFiles::FolderList> SettingsFiles::loadFolderList() const
{
    const std::string file = path(kFolderList);
    if (!isRegularFile(file))
        return std::nullopt;
    FolderList list;
    list.entries = loadLines(file, list.encoding);
    return list;
}

void SettingsFiles::saveFolderList(const std::vector<std::string>& entries, TextEncoding encoding) const
{
    saveLines(entries, path(kFolderList), encoding);
}

std::optional<std::string> SettingsFiles::loadPath(std::string_view fileName, TextBuffer& buffer) const
{
    const std::string file = path(fileName);
    if (!isRegularFile(file))
        return std::nullopt;
    buffer.loadFromFile(file);
    return pathText(buffer.text());
}

bool SettingsFiles::savePath(std::string_view fileName, std::string_view text, TextBuffer& buffer) const
{
    const std::string file = path(fileName);
    buffer.setText(text);
    // Written only when what the file says changes: every start loads the
    // files, and a program folder that may not be written (a system-wide
    // install, a read-only share) must not greet each start with failures.
    if (holdsPath(file, buffer.text()))
        return false;
    buffer.saveToFile(file);
    return true;
}

void SettingsFiles::writeReport(std::string_view text) const
{
    writeBytes(path(kReport), encodeText(text, TextEncoding::Utf8));
}

void SettingsFiles::writeNotice(std::string_view text) const
{
    writeBytes(path(kNotice), encodeText(text, TextEncoding::Utf8));
}

std::optional<std::string> SettingsFiles::takeNotice() const
{
    const std::string file = path(kNotice);
    if (!isRegularFile(file))
        return std::nullopt;
    TextBuffer notice;
    notice.loadFromFile(file);
    std::error_code ignored;  // a notice that stays is told again at the next start
    std::filesystem::remove(std::filesystem::path(std::u8string(file.begin(), file.end())), ignored);
    return notice.text();
}

}  // namespace salvenda::frontend
