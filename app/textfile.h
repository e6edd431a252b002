#pragma once
// The window's side of the settings files' text rules (frontend/textrules.h):
// the memo through which the folder files are written and read, holding a
// QString, and a file failure worded as the window shows it.

#include "apperror.h"

#include "frontend/textrules.h"

#include <QString>

using TextEncoding = salvenda::frontend::TextEncoding;

// The failure as FileError words it ("Cannot open file "<path>". <reason>",
// "Cannot create file "<path>". <reason>", or the settings folder's and the
// notice's own Spanish words), the reason as the system words it.
AppError fileFailure(const salvenda::frontend::FileError& error);

// The text buffer through which the folder files are written and read.
// Its text always has CR LF line breaks; it remembers one encoding.
class TextBuffer {
public:
    QString text() const;
    // Replaces the text; lone CR and lone LF become CR LF.
    void setText(const QString& text);
    void clear() { m_rules.clear(); }
    // Appends one line followed by CR LF.
    void addLine(const QString& line);

    TextEncoding encoding() const { return m_rules.encoding(); }

    // Writes the text exactly, with nothing added. Throws AppError.
    void saveToFile(const QString& path) const;
    // Takes the file's whole decoded text and remembers its encoding.
    // Throws AppError.
    void loadFromFile(const QString& path);

    // The buffer itself, for the library's settings files.
    salvenda::frontend::TextBuffer& rules() { return m_rules; }

private:
    salvenda::frontend::TextBuffer m_rules;
};
