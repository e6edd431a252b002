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
    return QStringLiteral(
        "software de respaldo  \u2014  hecho por el equipo de salvenda  \u2014  programa libre y gratuito");
}

// ------------------------------------------------------------------------
// The makers' credit line. The closing window's title carries it.
inline QString closingTitle()
{
    return QStringLiteral(
        "salvenda  \u2014  software de respaldo hecho por el equipo de salvenda  \u2014  gracias por usarlo");
}

// The page where the external archiver can be downloaded. Every build packs
// with its own ZIP writer; the button that opens this page stays for those
// who want the archiver to open the archives.
inline QString archiverDownloadPage() { return QStringLiteral("https://www.win-rar.com/download.html"); }

// The closing window's three links and their captions, from the top. The
// addresses are placeholders on the documentation domain example.org until
// the team publishes its own pages; the chat link takes the form
// "https://wa.me/<number>" once the team has a chat number.
struct ClosingLink {
    QString caption;
    QString address;
};

inline ClosingLink hotelLink()
{
    return {QStringLiteral("software para hoteles del equipo de salvenda"),
            QStringLiteral("https://www.example.org/salvenda/hoteles")};
}

inline ClosingLink restaurantLink()
{
    return {QStringLiteral("software para restaurantes del equipo de salvenda"),
            QStringLiteral("https://www.example.org/salvenda/restaurantes")};
}

inline ClosingLink chatLink()
{
    return {QStringLiteral("chatear con el equipo de salvenda por WhatsApp"),
            QStringLiteral("https://www.example.org/salvenda/chat")};
}

}  // namespace AppInfo
