#pragma once
// How the program's small text files are written and read. Text is UTF-8
// everywhere in the program; the rules below decide the bytes on disk.
//
// Writing: the holder's remembered encoding, or the system code page while
// none is remembered. On this system the code page is UTF-8, written with its
// byte-order mark EF BB BF; UTF-16 files start with FF FE or FE FF. A file
// that was read as UTF-8 without a mark is written back without one, so a
// file that is read and written again keeps its bytes. A file is replaced
// whole and atomically (platform/replacefile.h), so a failed write never
// leaves an empty or short file. A file given by a symbolic link is written
// where the link leads, and the link stays; an existing file that this
// process may not write is refused, even where its folder would allow
// replacing it.
//
// Reading: a byte-order mark (UTF-8, UTF-16 LE, UTF-16 BE, looked for in that
// order) selects the encoding and is skipped. Without one, UTF-16 is
// recognised by its NUL bytes (every second byte of ASCII text; a file with an
// odd byte count or a stray NUL is not UTF-16) and written back with its mark.
// Otherwise the bytes are UTF-8 when they are valid UTF-8 as a whole (written
// back without a mark, byte for byte); else each line is read by itself, as
// UTF-8 when it is valid UTF-8 and as Windows-1252 otherwise (files written
// by the Windows program, or edited on both systems; written back as UTF-8
// with its mark, so no character is lost). The encoding found is remembered
// by the holder for its later writes. Lines end at CR LF, at a lone CR or at
// a lone LF.
//
// Failures throw FileError: the path, what could not be done and the
// system's code.

#include "platform/systemerror.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace salvenda::frontend {

enum class TextEncoding {
    Unset,  // nothing read yet: the system code page, UTF-8 with its mark
    Utf8NoMark,  // read as UTF-8 from a file without a mark
    Utf8,
    Utf16LE,
    Utf16BE,
};

// A file that could not be read (Open) or written (Create), a file that
// could not be removed (Remove), or a settings folder that could not be made
// (MakeFolder). what() words the first two as the platform does, in English
// ("Cannot open file "<path>". <reason>"), and the other two, which are the
// program's own, in Spanish ("No se pudo borrar el archivo "<path>".
// <reason>", "No se pudo crear la carpeta de ajustes "<path>". <reason>").
class FileError : public std::runtime_error {
public:
    enum class Action { Open, Create, Remove, MakeFolder };
    FileError(Action action, std::string path, platform::SystemError error);

    Action action() const { return m_action; }
    // The path as the caller gave it.
    const std::string& path() const { return m_path; }
    // What the system said.
    const platform::SystemError& error() const { return m_error; }
    // The system's words for it.
    std::string reason() const { return m_error.message(); }

private:
    Action m_action;
    std::string m_path;
    platform::SystemError m_error;
};

// The bytes of `text` in `encoding`, byte-order mark first. Bytes of `text`
// that are not UTF-8 are written as U+FFFD.
std::string encodeText(std::string_view text, TextEncoding encoding);
// Decodes a whole file's bytes to UTF-8; `found` receives the encoding that
// was used.
std::string decodeText(std::string_view bytes, TextEncoding* found);

// Splits into lines: CR LF, lone CR and lone LF end a line; a last line
// without a break is a line; a break at the very end gives no extra line.
std::vector<std::string> splitLines(std::string_view text);
// Every lone CR and every lone LF made CR LF.
std::string normalizeBreaks(std::string_view text);
// Every break (CR LF, lone CR, lone LF) written as `lineBreak`, and one
// after the last line when it has none: the form of a text file the user
// reads (an empty text stays empty).
std::string withLineBreaks(std::string_view text, std::string_view lineBreak);
// What a file that holds one path (the backup folder, a mirror) says: its
// text without the line breaks at its end, any mix of CR and LF. Editors end
// a file with a break, and a folder edit cannot hold one; a break inside the
// text stays, and the backup and the copy refuse such a path.
std::string pathText(std::string_view text);
// True when the one-path file at `path` already says `text`, both read by the
// rules above (breaks as CR LF, without the breaks at the end): writing it
// would change nothing. False when the file is missing or cannot be read.
bool holdsPath(const std::string& path, std::string_view text);

// True when `path` names a regular file (links followed) that the system
// does not hide (a hidden or system file on Windows counts as absent).
bool isRegularFile(const std::string& path);

// Replaces the file at `path` with `bytes`, atomically.
void writeBytes(const std::string& path, std::string_view bytes);
// The whole content of the file at `path`.
std::string readBytes(const std::string& path);

// A list of lines: every entry followed by CR LF.
void saveLines(const std::vector<std::string>& lines, const std::string& path, TextEncoding encoding);
// The lines of the file at `path`; `found` receives its encoding.
std::vector<std::string> loadLines(const std::string& path, TextEncoding& found);

// A text held for one file at a time, as the window's memo holds it: its
// line breaks are always CR LF, and it remembers the encoding of the file it
// read last.
class TextBuffer {
public:
    const std::string& text() const { return m_text; }
    // Replaces the text; lone CR and lone LF become CR LF.
    void setText(std::string_view text) { m_text = normalizeBreaks(text); }
    void clear() { m_text.clear(); }
    // Appends one line followed by CR LF.
    void addLine(std::string_view line) { m_text += normalizeBreaks(line) + "\r\n"; }

    TextEncoding encoding() const { return m_encoding; }

    // Writes the text exactly, with nothing added.
    void saveToFile(const std::string& path) const;
    // Takes the file's whole decoded text and remembers its encoding.
    void loadFromFile(const std::string& path);

private:
    std::string m_text;
    TextEncoding m_encoding = TextEncoding::Unset;
};

}  // namespace salvenda::frontend
