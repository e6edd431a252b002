#include "appearance.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QWidget>

namespace {

// fonts-wine ships a free Tahoma that fontconfig does not scan by default.
const char* const kTahomaFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/fonts/truetype/msttcorefonts/tahoma.ttf",
};

QString loadFamily()
{
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        return QStringLiteral("Tahoma");
    for (const char* file : kTahomaFiles) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                return families.first();
        }
    }
    return QStringLiteral("DejaVu Sans");
}

}  // namespace

namespace Appearance {

QString fontFamily()
{
    static const QString family = loadFamily();
    return family;
}

void apply()
{
    static bool applied = false;
    if (applied || !qApp)
        return;
    applied = true;
    QFont font(fontFamily());
    font.setPixelSize(11);
    QApplication::setFont(font);
    QFile sheet(QStringLiteral(":/skin/caramel.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

void applyFontSizes(QWidget* root)
{
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        const QVariant size = widget->property("fontPixelSize");
        if (!size.isValid())
            continue;
        QFont font(fontFamily());
        font.setPixelSize(size.toInt());
        widget->setFont(font);
    }
}

}  // namespace Appearance
