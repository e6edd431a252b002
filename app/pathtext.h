#pragma once
// The one place where the window converts between its QString and the UTF-8
// std::string of the engine, the platform layer and the frontend library.
// Paths are UTF-8 on every system below the window (the platform layer alone
// turns them into the system's own form); QFile::encodeName would give the
// local 8-bit code page on Windows, which nothing below the window takes.

#include "frontend/shownname.h"

#include <QString>

#include <string>
#include <string_view>

// A path the window hands to the engine, the platform layer or the library.
inline std::string toUtf8Path(const QString& path) { return path.toStdString(); }
// A path they hand back.
inline QString fromUtf8Path(const std::string& path) { return QString::fromStdString(path); }
// A text worded below the window: the account of a run, a system's reason.
inline QString fromUtf8Text(const std::string& text) { return QString::fromStdString(text); }
// A text for a settings file.
inline std::string toUtf8Text(const QString& text) { return text.toStdString(); }
// A name or path as the window shows it as text: control characters
// escaped (frontend/shownname.h), the real name kept wherever it is used.
inline QString shownPath(std::string_view path)
{
    const std::string shown = salvenda::frontend::shownName(path);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}
inline QString shownPath(const QString& path) { return shownPath(toUtf8Path(path)); }
