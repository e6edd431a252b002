#include "widgets/picturebox.h"

#include <QPainter>

PictureBox::PictureBox(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The box is exactly the room the layout gives it; the style's layout
    // margins for focusable widgets would shrink it by a pixel all round.
    setAttribute(Qt::WA_LayoutUsesWidgetRect);
}

void PictureBox::setPicture(const QString& name)
{
    m_picture = name;
    setPixmap(name.isEmpty() ? QPixmap() : QPixmap(QStringLiteral(":/pictures/%1.png").arg(name)));
}

void PictureBox::setPixmap(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    m_scaled = QPixmap();
    updateGeometry();
    update();
}

QSize PictureBox::pictureSize() const
{
    return m_pixmap.isNull() ? QSize() : m_pixmap.deviceIndependentSize().toSize();
}

QRect PictureBox::fitted(QSize picture, const QRect& box)
{
    if (picture.isEmpty() || box.isEmpty())
        return {};
    QSize size = picture;
    if (size.width() > box.width() || size.height() > box.height())
        size.scale(box.size(), Qt::KeepAspectRatio);
    return QRect(QPoint(box.left() + (box.width() - size.width()) / 2, box.top() + (box.height() - size.height()) / 2),
                 size);
}

QSize PictureBox::sizeHint() const { return QSize(100, 100); }

void PictureBox::paintEvent(QPaintEvent*)
{
    const QRect target = pictureRect();
    if (target.isEmpty())
        return;
    // Scaling a large bitmap smoothly is slow: keep the scaled copy for the
    // size it was made for.
    const qreal ratio = devicePixelRatioF();
    const QSize devicePixels = target.size() * ratio;
    if (m_scaled.size() != devicePixels) {
        m_scaled = devicePixels == m_pixmap.size()
                       ? m_pixmap
                       : m_pixmap.scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_scaled.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.drawPixmap(target.topLeft(), m_scaled);
}
