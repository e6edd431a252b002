#include "frontend/textrules.h"

#include "frontend/textcodec.h"

#include "backup/utf8.h"
#include "platform/codepage.h"
#include "platform/fileaccess.h"
#include "platform/programfolder.h"
#include "platform/replacefile.h"
#include "platform/systemerror.h"

#include <array>
#include <cstddef>
#include <optional>

namespace salvenda::frontend {

namespace {

constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF";
constexpr std::string_view kBomUtf16LE = "\xFF\xFE";
constexpr std::string_view kBomUtf16BE = "\xFE\xFF";

std::string decodeUtf16(std::string_view bytes, bool littleEndian, bool* valid = nullptr)
{
    // A mark that decodeText() found is already skipped; any other U+FEFF
    // is a character of the text.
    return utf8FromUtf16(unitsFromBytes(bytes, littleEndian), valid);
}

// A line in the system's legacy code page (Windows-1252 unless Windows says
// otherwise), as UTF-8.
std::string utf8FromLegacy(std::string_view line)
{
    if (platform::legacyCodePage() != 1252) {
        if (std::optional<std::string> converted = platform::utf8FromLegacyCodePage(line))
            return *std::move(converted);
    }
    return utf8FromCp1252(line);
}

// A file without a mark that is not valid UTF-8 as a whole, read line by
// line: a line that is valid UTF-8 as UTF-8, any other in the legacy code
// page. A list edited on both systems may hold lines of both; one legacy
// line must not turn every UTF-8 line into mojibake. CR and LF are the same bytes in
// both encodings and never part of a UTF-8 sequence, so the lines are cut at
// them first and the breaks kept as they are.
std::string decodeLineByLine(std::string_view bytes)
{
    const auto decodeLine = [](std::string_view line) {
        return backup::isValidUtf8(line) ? std::string(line) : utf8FromLegacy(line);
    };
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            text += decodeLine(bytes.substr(start, i - start));
            text += bytes[i];
            start = i + 1;
        }
    }
    text += decodeLine(bytes.substr(start));
    return text;
}

// UTF-16 written without a mark, recognised by where its NUL bytes lie.
// Every character from U+0001 to U+00FF (ASCII paths, separators, line
// breaks) has a NUL high byte: the second byte of its pair in little-endian
// order, the first in big-endian. Text in an 8-bit encoding holds no NUL at
// all, so a clear pattern is asked for: an even byte count, at least two such
// NULs and at least one character in four carrying one, at most half as many
// NULs on the other side (U+4E00 and the ideographic space U+3000 have a NUL
// low byte; a binary file has NULs on both sides alike), and valid UTF-16 once
// decoded. A stray NUL in an 8-bit file is no such pattern. Returns the text
// and sets `found`, or nothing.
std::optional<std::string> decodeUnmarkedUtf16(std::string_view bytes, TextEncoding* found)
{
    if (bytes.empty() || bytes.size() % 2 != 0)
        return std::nullopt;
    std::size_t even = 0;
    std::size_t odd = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == 0)
            ++((i % 2 == 0) ? even : odd);
    }
    const std::size_t units = bytes.size() / 2;
    const auto dominant = [units](std::size_t high, std::size_t low) {
        return high >= 2 && high * 4 >= units && low * 2 <= high;
    };
    TextEncoding encoding;
    if (dominant(odd, even))
        encoding = TextEncoding::Utf16LE;
    else if (dominant(even, odd))
        encoding = TextEncoding::Utf16BE;
    else
        return std::nullopt;
    bool valid = false;
    std::string text = decodeUtf16(bytes, encoding == TextEncoding::Utf16LE, &valid);
    if (!valid)
        return std::nullopt;
    *found = encoding;
    return text;
}

// Where a write to `path` lands, and what a read of it opens: the end of a
// chain of symbolic links, followed as far as the system would. A chain that
// does not end (a loop) is left to the system, which refuses it.
std::string finalTarget(const std::string& path)
{
    constexpr int kMaxLinks = 128;
    const char separator = platform::pathSeparator();
    std::string current = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        platform::SystemError error;
        if (platform::examineNode(current, error).type != platform::NodeType::Link)
            return current;
        std::string target;
        if (platform::readLinkTarget(current, target))
            return current;
        if (platform::isFullPath(target) || current.find(separator) == std::string::npos)
            current = target;  // a relative link in the current folder points from there
        else
            current = platform::folderOfFile(current) + separator + target;
    }
    return path;
}

const char* failureWords(FileError::Action action)
{
    switch (action) {
    case FileError::Action::Open:
        return "Cannot open file \"";
    case FileError::Action::Create:
        break;
    case FileError::Action::Remove:
        return "No se pudo borrar el archivo \"";
    case FileError::Action::MakeFolder:
        return "No se pudo crear la carpeta de ajustes \"";
    }
    return "Cannot create file \"";
}

}  // namespace

FileError::FileError(Action action, std::string path, platform::SystemError error)
    : std::runtime_error(failureWords(action) + path + "\". " + error.message())
    , m_action(action)
    , m_path(std::move(path))
    , m_error(std::move(error))
{ }

std::string encodeText(std::string_view text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf16LE:
        return std::string(kBomUtf16LE) + bytesFromUnits(utf16FromUtf8(text), true);
    case TextEncoding::Utf16BE:
        return std::string(kBomUtf16BE) + bytesFromUnits(utf16FromUtf8(text), false);
    case TextEncoding::Utf8NoMark:
        return repairUtf8(text);
    case TextEncoding::Unset:  // the system code page is UTF-8, written with its mark
    case TextEncoding::Utf8:
        break;
    }
    return std::string(kBomUtf8) + repairUtf8(text);
}

std::string decodeText(std::string_view bytes, TextEncoding* found)
{
    TextEncoding encoding = TextEncoding::Utf8NoMark;
    std::string text;
    if (bytes.starts_with(kBomUtf8)) {
        encoding = TextEncoding::Utf8;
        text = repairUtf8(bytes.substr(kBomUtf8.size()));
    } else if (bytes.starts_with(kBomUtf16LE)) {
        encoding = TextEncoding::Utf16LE;
        text = decodeUtf16(bytes.substr(kBomUtf16LE.size()), true);
    } else if (bytes.starts_with(kBomUtf16BE)) {
        encoding = TextEncoding::Utf16BE;
        text = decodeUtf16(bytes.substr(kBomUtf16BE.size()), false);
    } else if (auto utf16 = decodeUnmarkedUtf16(bytes, &encoding)) {
        // Remembered as UTF-16 of the same order: written back with its
        // mark, as Windows writes UTF-16, so the next read need not guess.
        text = std::move(*utf16);
    } else if (backup::isValidUtf8(bytes)) {
        text = bytes;
    } else {
        // Written back as UTF-8 with its mark, every line as it was read.
        text = decodeLineByLine(bytes);
        encoding = TextEncoding::Unset;
    }
    if (found)
        *found = encoding;
    return text;
}

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.emplace_back(text.substr(start));
    return lines;
}

std::string normalizeBreaks(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + 8);
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\r') {
            result += "\r\n";
            if (i + 1 < n && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            result += "\r\n";
        } else {
            result += c;
        }
    }
    return result;
}

std::string withLineBreaks(std::string_view text, std::string_view lineBreak)
{
    std::string result;
    for (const std::string& line : splitLines(text))
        result.append(line).append(lineBreak);
    return result;
}

std::string pathText(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    return std::string(text.substr(0, end));
}

bool holdsPath(const std::string& path, std::string_view text)
{
    std::string bytes;
    try {
        bytes = readBytes(path);
    } catch (const FileError&) {
        return false;  // then it is written, and a failure to write is told
    }
    return pathText(normalizeBreaks(decodeText(bytes, nullptr))) == pathText(normalizeBreaks(text));
}

bool isRegularFile(const std::string& path)
{
    if (path.empty())
        return false;
    const std::string target = finalTarget(path);
    platform::SystemError error;
    return platform::examineNode(target, error).type == platform::NodeType::Regular && !platform::isHiddenNode(target);
}

void writeBytes(const std::string& path, std::string_view bytes)
{
    const std::string target = finalTarget(path);
    // A file made read-only is one its owner does not want changed, though
    // its folder would let it be replaced.
    platform::SystemError error;
    const platform::NodeType type = platform::examineNode(target, error).type;
    // A folder is never replaced by a file (Windows would only say "access
    // denied" when the rename fails).
    if (type == platform::NodeType::Folder)
        throw FileError(FileError::Action::Create, path,
                        platform::SystemError::of(platform::SystemError::Condition::IsAFolder, target));
    if (type != platform::NodeType::Missing) {
        if (platform::SystemError denied = platform::checkWritable(target))
            throw FileError(FileError::Action::Create, path, std::move(denied));
    }
    // What a writer killed before left of this file (a live writer's is
    // left alone).
    platform::ReplaceFile::removeLeftovers(target);
    platform::ReplaceFile file;  // discards the temporary file unless committed
    if (platform::SystemError failed = file.create(target))
        throw FileError(FileError::Action::Create, path, std::move(failed));
    if (platform::SystemError failed = file.write(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()))
        throw FileError(FileError::Action::Create, path, std::move(failed));
    if (platform::SystemError failed = file.commit())
        throw FileError(FileError::Action::Create, path, std::move(failed));
}

std::string readBytes(const std::string& path)
{
    platform::InputFile file;
    platform::NodeInfo info;
    if (platform::SystemError failed = file.open(finalTarget(path), info))
        throw FileError(FileError::Action::Open, path, std::move(failed));
    std::string bytes;
    std::array<std::byte, 64 * 1024> chunk;
    for (;;) {
        platform::SystemError error;
        const std::int64_t n = file.read(chunk.data(), chunk.size(), error);
        if (n < 0)
            throw FileError(FileError::Action::Open, path, error);
        bytes.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < chunk.size())
            return bytes;
    }
}

void saveLines(const std::vector<std::string>& lines, const std::string& path, TextEncoding encoding)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    writeBytes(path, encodeText(text, encoding));
}

std::vector<std::string> loadLines(const std::string& path, TextEncoding& found)
{
    return splitLines(decodeText(readBytes(path), &found));
}

void TextBuffer::saveToFile(const std::string& path) const { writeBytes(path, encodeText(m_text, m_encoding)); }

void TextBuffer::loadFromFile(const std::string& path)
{
    TextEncoding found = TextEncoding::Unset;
    const std::string text = decodeText(readBytes(path), &found);
    m_text = normalizeBreaks(text);
    m_encoding = found;
}

}  // namespace salvenda::frontend
