#include "textfile.h"

#include "apperror.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <array>
#include <optional>

namespace {

const QByteArray kBomUtf8("\xEF\xBB\xBF", 3);
const QByteArray kBomUtf16LE("\xFF\xFE", 2);
const QByteArray kBomUtf16BE("\xFE\xFF", 2);

// Windows-1252 differs from Latin-1 only in 0x80..0x9F. The five codes that
// it leaves undefined map to the C1 controls of the same value, as the
// Windows conversion does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString decodeCp1252(QByteArrayView bytes)
{
    QString result(bytes.size(), Qt::Uninitialized);
    QChar* out = result.data();
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
    }
    return result;
}

QString decodeWith(QStringConverter::Encoding encoding, QByteArrayView bytes, bool* error = nullptr)
{
    // A mark that decode() found is already skipped; any other U+FEFF, at
    // the start of a line too, is a character of the text.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (error)
        *error = decoder.hasError();
    return text;
}

// A file without a mark that is not valid UTF-8 as a whole, read line by
// line: a line that is valid UTF-8 as UTF-8, any other as Windows-1252. A list
// edited on both systems may hold lines of both; one Windows-1252 line must
// not turn every UTF-8 line into mojibake. CR and LF are the same bytes in
// both encodings and never part of a UTF-8 sequence, so the lines are cut at
// them first and the breaks kept as they are.
QString decodeLineByLine(QByteArrayView bytes)
{
    const auto decodeLine = [](QByteArrayView line) {
        bool invalid = false;
        QString text = decodeWith(QStringConverter::Utf8, line, &invalid);
        return invalid ? decodeCp1252(line) : text;
    };
    QString text;
    text.reserve(bytes.size());
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            text += decodeLine(bytes.sliced(start, i - start));
            text += QLatin1Char(bytes[i]);
            start = i + 1;
        }
    }
    text += decodeLine(bytes.sliced(start));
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
std::optional<QString> decodeUnmarkedUtf16(QByteArrayView bytes, TextEncoding* found)
{
    if (bytes.isEmpty() || bytes.size() % 2 != 0)
        return std::nullopt;
    qsizetype even = 0;
    qsizetype odd = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == 0)
            ++((i % 2 == 0) ? even : odd);
    }
    const qsizetype units = bytes.size() / 2;
    const auto dominant = [units](qsizetype high, qsizetype low) {
        return high >= 2 && high * 4 >= units && low * 2 <= high;
    };
    TextEncoding encoding;
    QStringConverter::Encoding converter;
    if (dominant(odd, even)) {
        encoding = TextEncoding::Utf16LE;
        converter = QStringConverter::Utf16LE;
    } else if (dominant(even, odd)) {
        encoding = TextEncoding::Utf16BE;
        converter = QStringConverter::Utf16BE;
    } else {
        return std::nullopt;
    }
    QString text = decodeWith(converter, bytes);
    if (!text.isValidUtf16())
        return std::nullopt;
    *found = encoding;
    return text;
}

QByteArray encodeWith(QStringConverter::Encoding encoding, const QString& text)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::Stateless);
    return encoder(text);
}

QString cannotCreate(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason);
}

QString cannotOpen(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason);
}

}  // namespace

namespace TextFile {

QByteArray encode(const QString& text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf16LE:
        return kBomUtf16LE + encodeWith(QStringConverter::Utf16LE, text);
    case TextEncoding::Utf16BE:
        return kBomUtf16BE + encodeWith(QStringConverter::Utf16BE, text);
    case TextEncoding::Utf8NoMark:
        return encodeWith(QStringConverter::Utf8, text);
    case TextEncoding::Unset:  // the system code page is UTF-8, written with its mark
    case TextEncoding::Utf8:
        break;
    }
    return kBomUtf8 + encodeWith(QStringConverter::Utf8, text);
}

QString decode(const QByteArray& bytes, TextEncoding* found)
{
    TextEncoding encoding = TextEncoding::Utf8NoMark;
    QString text;
    if (bytes.startsWith(kBomUtf8)) {
        encoding = TextEncoding::Utf8;
        text = decodeWith(QStringConverter::Utf8, QByteArrayView(bytes).sliced(3));
    } else if (bytes.startsWith(kBomUtf16LE)) {
        encoding = TextEncoding::Utf16LE;
        text = decodeWith(QStringConverter::Utf16LE, QByteArrayView(bytes).sliced(2));
    } else if (bytes.startsWith(kBomUtf16BE)) {
        encoding = TextEncoding::Utf16BE;
        text = decodeWith(QStringConverter::Utf16BE, QByteArrayView(bytes).sliced(2));
    } else if (auto utf16 = decodeUnmarkedUtf16(bytes, &encoding)) {
        // Remembered as UTF-16 of the same order: written back with its
        // mark, as Windows writes UTF-16, so the next read need not guess.
        text = std::move(*utf16);
    } else {
        bool invalid = false;
        text = decodeWith(QStringConverter::Utf8, bytes, &invalid);
        if (invalid) {
            // Written back as UTF-8 with its mark, every line as it was read.
            text = decodeLineByLine(bytes);
            encoding = TextEncoding::Unset;
        }
    }
    if (found)
        *found = encoding;
    return text;
}

QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start));
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QString normalizeBreaks(const QString& text)
{
    QString result;
    result.reserve(text.size() + 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            result += QStringLiteral("\r\n");
            if (i + 1 < n && text.at(i + 1) == u'\n')
                ++i;
        } else if (c == u'\n') {
            result += QStringLiteral("\r\n");
        } else {
            result += c;
        }
    }
    return result;
}

QString pathText(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1) == u'\r' || text.at(end - 1) == u'\n'))
        --end;
    return text.left(end);
}

bool holdsPath(const QString& path, const QString& text)
{
    QByteArray bytes;
    try {
        bytes = readBytes(path);
    } catch (const AppError&) {
        return false;  // then it is written, and a failure to write is told
    }
    return pathText(normalizeBreaks(decode(bytes, nullptr))) == pathText(normalizeBreaks(text));
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(cannotCreate(path, file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AppError(cannotCreate(path, reason));
    }
    if (!file.commit())
        throw AppError(cannotCreate(path, file.errorString()));
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(cannotOpen(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw AppError(cannotOpen(path, file.errorString()));
    return bytes;
}

void saveLines(const QStringList& lines, const QString& path, TextEncoding& remembered)
{
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    writeBytes(path, encode(text, remembered));
}

QStringList loadLines(const QString& path, TextEncoding& remembered)
{
    const QString text = decode(readBytes(path), &remembered);
    return splitLines(text);
}

}  // namespace TextFile

void TextBuffer::saveToFile(const QString& path) const
{
    TextFile::writeBytes(path, TextFile::encode(m_text, m_encoding));
}

void TextBuffer::loadFromFile(const QString& path)
{
    TextEncoding found = TextEncoding::Unset;
    const QString text = TextFile::decode(TextFile::readBytes(path), &found);
    m_text = TextFile::normalizeBreaks(text);
    m_encoding = found;
}
