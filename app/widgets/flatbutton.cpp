#include "widgets/flatbutton.h"

#include "pictures.h"

#include <QEnterEvent>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QStyle>
#include <QStyleOption>

FlatButton::FlatButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void FlatButton::setPicture(const QString& name)
{
    m_picture = name;
    update();
}

void FlatButton::setPictureAbove(bool above)
{
    m_above = above;
    updateGeometry();
    update();
}

void FlatButton::setPictureMargin(int margin)
{
    m_pictureMargin = margin;
    updateGeometry();
    update();
}

QSize FlatButton::sizeHint() const
{
    const QFontMetrics fm(font());
    const QSize text = fm.size(0, this->text());
    if (m_above)
        return {qMax(text.width(), kPictureSize) + 2 * m_pictureMargin,
                kPictureSize + text.height() + 2 * m_pictureMargin};
    return {kPictureSize + text.width() + 2 * m_pictureMargin, qMax(text.height(), kPictureSize) + 2 * m_pictureMargin};
}

QSize FlatButton::minimumSizeHint() const { return {kPictureSize, kPictureSize}; }

QRect FlatButton::pictureRect() const
{
    if (m_picture.isEmpty())
        return {};
    if (m_above)
        return {(width() - kPictureSize) / 2, m_pictureMargin, kPictureSize, kPictureSize};
    return {m_pictureMargin, (height() - kPictureSize) / 2, kPictureSize, kPictureSize};
}

QRect FlatButton::captionRect() const
{
    const QRect picture = pictureRect();
    if (picture.isNull())
        return rect().adjusted(4, 2, -4, -2);
    // No space between picture and caption.
    if (m_above)
        return QRect(4, picture.bottom() + 1, width() - 8, height() - picture.bottom() - 3);
    return QRect(picture.right() + 1, 2, width() - picture.right() - 5, height() - 4);
}

void FlatButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool down = isDown();
    if (m_hot || down) {
        // The hot face: a soft warm fill and a thin frame, sunken while pressed.
        painter.fillRect(rect(), down ? QColor(240, 222, 186) : QColor(255, 244, 214));
        painter.setPen(down ? QColor(160, 98, 45) : hotColor());
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    const QRect picture = pictureRect();
    if (!picture.isNull()) {
        const QPixmap pixmap = Pictures::pixmap(m_picture, QSize(kPictureSize, kPictureSize), devicePixelRatioF());
        if (!isEnabled()) {
            QStyleOption option;
            option.initFrom(this);
            painter.drawPixmap(picture, style()->generatedIconPixmap(QIcon::Disabled, pixmap, &option));
        } else {
            painter.drawPixmap(picture, pixmap);
        }
    }
    QColor captionColor = m_hot ? hotColor() : palette().color(QPalette::ButtonText);
    if (!isEnabled())
        captionColor = palette().color(QPalette::Disabled, QPalette::ButtonText);
    painter.setPen(captionColor);
    painter.setFont(font());
    const int align = Qt::TextWordWrap | (m_above ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignCenter);
    // A carriage return in the caption starts a new line, as on the desktop it was made for.
    QString caption = text();
    caption.replace(QChar('\r'), QChar('\n'));
    if (m_accessKey >= 0 && m_accessKey < caption.size()) {
        // Drawn as a mnemonic: "&" before the key, every other "&" doubled.
        QString marked;
        for (int i = 0; i < caption.size(); ++i) {
            if (i == m_accessKey)
                marked += u'&';
            else if (caption[i] == u'&')
                marked += u'&';
            marked += caption[i];
        }
        painter.drawText(captionRect(), align | Qt::TextShowMnemonic, marked);
    } else {
        painter.drawText(captionRect(), align, caption);
    }
}

void FlatButton::setAccessKey(int position)
{
    m_accessKey = position;
    delete m_shortcut;
    m_shortcut = nullptr;
    const QChar key = accessKey();
    if (key.isNull())
        return;
    m_shortcut = new QShortcut(QKeySequence(QStringLiteral("Alt+") + key.toUpper()), this);
    // Clicked as the mouse would, without taking the focus.
    connect(m_shortcut, &QShortcut::activated, this, [this] {
        if (isEnabled())
            animateClick();
    });
    update();
}

QChar FlatButton::accessKey() const
{
    const QString caption = text();
    return m_accessKey >= 0 && m_accessKey < caption.size() ? caption[m_accessKey] : QChar();
}

void FlatButton::enterEvent(QEnterEvent* event)
{
    m_hot = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FlatButton::leaveEvent(QEvent* event)
{
    m_hot = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void FlatButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        m_hot = false;
    QAbstractButton::changeEvent(event);
}
