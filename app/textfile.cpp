#include "textfile.h"

#include "pathtext.h"

AppError fileFailure(const salvenda::frontend::FileError& error) { return AppError(fromUtf8Text(error.what())); }

QString TextBuffer::text() const { return fromUtf8Text(m_rules.text()); }

void TextBuffer::setText(const QString& text) { m_rules.setText(toUtf8Text(text)); }

void TextBuffer::addLine(const QString& line) { m_rules.addLine(toUtf8Text(line)); }

void TextBuffer::saveToFile(const QString& path) const
{
    try {
        m_rules.saveToFile(toUtf8Path(path));
    } catch (const salvenda::frontend::FileError& error) {
        throw fileFailure(error);
    }
}

void TextBuffer::loadFromFile(const QString& path)
{
    try {
        m_rules.loadFromFile(toUtf8Path(path));
    } catch (const salvenda::frontend::FileError& error) {
        throw fileFailure(error);
    }
}
