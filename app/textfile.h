#pragma once
// How the program's small text files are written and read.
//
// Writing: the holder's remembered encoding, or the system code page while
// none is remembered. On this system the code page is UTF-8, written with its
// byte-order mark EF BB BF; UTF-16 files start with FF FE or FE FF. A file
// that was read as UTF-8 without a mark is written back without one, so a
// file that is read and written again keeps its bytes. A file is replaced whole and atomically: the new content goes to
// a temporary file in the same folder, which is renamed over the old file once it is complete, so a failed write never
// leaves an empty or short file.
//
// Reading: a byte-order mark (UTF-8, UTF-16 LE, UTF-16 BE, looked for in that
// order) selects the encoding and is skipped. Without one, UTF-16 is
// recognised by its NUL bytes (every second byte of ASCII text; a file with an
// odd byte count or a stray NUL is not UTF-16) and written back with its mark.
// Otherwise the bytes are UTF-8 when they are valid UTF-8 as a whole (written
// back without a mark, byte for byte); else each line is read by itself, as
// UTF-8 when it is valid UTF-8 and as Windows-1252 otherwise (files written
// by the Windows program, or edited on both systems; written back as UTF-8
// with its mark, so no character is lost). The encoding found is
// remembered by the holder for its later writes. Lines end at CR LF, at a lone
// CR or at a lone LF.
//
// Failures raise AppError with "Cannot open file "<path>". <reason>" or
// "Cannot create file "<path>". <reason>".

#include <QByteArray>
#include <QString>
#include <QStringList>

enum class TextEncoding {
    Unset,  // nothing read yet: the system code page, UTF-8 with its mark
    Utf8NoMark,  // read as UTF-8 from a file without a mark
    Utf8,
    Utf16LE,
    Utf16BE,
};

namespace TextFile {

// The bytes of `text` in `encoding`, byte-order mark first.
QByteArray encode(const QString& text, TextEncoding encoding);
// Decodes a whole file's bytes; `found` receives the encoding that was used.
QString decode(const QByteArray& bytes, TextEncoding* found);

// Splits into lines: CR LF, lone CR and lone LF end a line; a last line
// without a break is a line; a break at the very end gives no extra line.
QStringList splitLines(const QString& text);
// Every lone CR and every lone LF made CR LF.
QString normalizeBreaks(const QString& text);
// What a file that holds one path (the backup folder, a mirror) says: its
// text without the line breaks at its end, any mix of CR and LF. Editors end
// a file with a break, and a folder edit cannot hold one; a break inside the
// text stays, and the backup and the copy refuse such a path.
QString pathText(const QString& text);
// True when the one-path file at `path` already says `text`, both read by the
// rules above (breaks as CR LF, without the breaks at the end): writing it
// would change nothing. False when the file is missing or cannot be read.
bool holdsPath(const QString& path, const QString& text);

// Replaces the file at `path` with `bytes`, atomically.
void writeBytes(const QString& path, const QByteArray& bytes);
// The whole content of the file at `path`.
QByteArray readBytes(const QString& path);

// A string list: every entry followed by CR LF.
void saveLines(const QStringList& lines, const QString& path, TextEncoding& remembered);
QStringList loadLines(const QString& path, TextEncoding& remembered);

}  // namespace TextFile

// The text buffer through which the folder files are written and read.
// Its text always has CR LF line breaks; it remembers one encoding.
class TextBuffer {
public:
    QString text() const { return m_text; }
    // Replaces the text; lone CR and lone LF become CR LF.
    void setText(const QString& text) { m_text = TextFile::normalizeBreaks(text); }
    void clear() { m_text.clear(); }
    // Appends one line followed by CR LF.
    void addLine(const QString& line) { m_text += TextFile::normalizeBreaks(line) + QStringLiteral("\r\n"); }

    TextEncoding encoding() const { return m_encoding; }

    // Writes the text exactly, with nothing added.
    void saveToFile(const QString& path) const;
    // Takes the file's whole decoded text and remembers its encoding.
    void loadFromFile(const QString& path);

private:
    QString m_text;
    TextEncoding m_encoding = TextEncoding::Unset;
};
