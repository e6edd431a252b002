#include "pictures.h"

#include <QCache>
#include <QPainter>
#ifdef SALVENDA_PICTURES_AS_PNG
#include <QImage>
#include <algorithm>
#include <iterator>
#else
#include <QSvgRenderer>
#endif

namespace Pictures {

namespace {

#ifdef SALVENDA_PICTURES_AS_PNG
// The picture from the smallest rendering that is at least as large as
// asked, so that it is only ever scaled down.
QImage drawn(const QString& name, QSize pixels)
{
    static constexpr int kSides[] = {SALVENDA_PICTURE_SIDES};
    const int wanted = std::max(pixels.width(), pixels.height());
    const auto side = std::find_if(std::begin(kSides), std::end(kSides), [wanted](int s) { return s >= wanted; });
    const int chosen = side == std::end(kSides) ? kSides[std::size(kSides) - 1] : *side;
    const QImage image(QStringLiteral(":/pictures/%1-%2.png").arg(name).arg(chosen));
    if (image.isNull() || image.size() == pixels)
        return image;
    return image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
#else
QImage drawn(const QString& name, QSize pixels)
{
    QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(name));
    if (!renderer.isValid())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return image;
}
#endif

}  // namespace

QPixmap pixmap(const QString& name, QSize size, qreal devicePixelRatio)
{
    static QCache<QString, QPixmap> cache(64);
    const QString key =
        QStringLiteral("%1@%2x%3@%4").arg(name).arg(size.width()).arg(size.height()).arg(devicePixelRatio);
    if (const QPixmap* cached = cache.object(key))
        return *cached;

    const QImage image = drawn(name, size * devicePixelRatio);
    if (image.isNull())
        return {};
    QPixmap result = QPixmap::fromImage(image);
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
