#pragma once
// Texts and web addresses that name the program and its makers, kept in one
// place: the window titles, the closing window's links and the archiver's
// download page.

#include <QString>

namespace AppInfo {

// The main window's title: what the program is, who made it, and that it is
// free to use.
inline QString mainTitle()
{
    return QStringLiteral("software de respaldo  \u2014  hecho por el equipo de salvenda  \u2014  programa libre y gratuito");
}

}  // namespace AppInfo
