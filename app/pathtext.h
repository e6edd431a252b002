#pragma once
// Paths between the window and the engine: the engine and the platform take
// and give UTF-8; the window holds QString. Every path crosses here.

#include <QString>

#include <string>

inline std::string toUtf8Path(const QString& path) { return path.toStdString(); }
inline QString fromUtf8Path(const std::string& path) { return QString::fromStdString(path); }
