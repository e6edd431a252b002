#pragma once
// Where a window opens: at the size it was drawn at where the screen's
// available area holds it (its frame included), otherwise at the size that
// area allows, never below the window's minimum; centred in the area, and
// with its title bar on the screen when even the minimum does not fit.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <algorithm>

namespace WindowPlacement {

struct Placement {
    QSize size;  // the window's own size, without its frame
    QPoint position;  // where the frame's top left corner goes (QWidget::move)
};

// `frame` is how much the frame adds to each dimension.
inline Placement place(QSize wanted, QSize minimum, QSize frame, const QRect& available)
{
    const QSize size = wanted.boundedTo(available.size() - frame).expandedTo(minimum);
    QRect outer(QPoint(0, 0), size + frame);
    outer.moveCenter(available.center());
    const QPoint position(std::max(outer.left(), available.left()), std::max(outer.top(), available.top()));
    return {size, position};
}

}  // namespace WindowPlacement
