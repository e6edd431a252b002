#include "pictures.h"

#include <QCache>
#include <QPainter>
#include <QSvgRenderer>

namespace Pictures {

QPixmap pixmap(const QString& name, QSize size, qreal devicePixelRatio)
{
    static QCache<QString, QPixmap> cache(64);
    const QString key =
        QStringLiteral("%1@%2x%3@%4").arg(name).arg(size.width()).arg(size.height()).arg(devicePixelRatio);
    if (const QPixmap* cached = cache.object(key))
        return *cached;

    QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(name));
    if (!renderer.isValid())
        return {};
    QPixmap result(size * devicePixelRatio);
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, new QPixmap(result));
    return result;
}

QIcon icon(const QString& name)
{
    QIcon result;
    for (int side : {16, 24, 32, 48, 64, 128, 256})
        result.addPixmap(pixmap(name, QSize(side, side)));
    return result;
}

}  // namespace Pictures
