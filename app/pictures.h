#pragma once
// The program's pictures, drawn as SVG and rendered at the size and pixel
// ratio they are shown at, so they stay sharp at any screen scaling. A build
// without Qt Svg carries them as PNGs rendered at several sizes from the same
// SVGs, and scales the nearest larger one down.

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace Pictures {

// Renders ":/pictures/<name>.svg" at `size` device-independent pixels.
// A null pixmap when there is no such picture.
QPixmap pixmap(const QString& name, QSize size, qreal devicePixelRatio = 1.0);

// An icon with the usual sizes rendered from the same picture.
QIcon icon(const QString& name);

}  // namespace Pictures
