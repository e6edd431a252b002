#pragma once
// A flat button with a 32 x 32 picture beside or above a wrapped caption.
// It stays flat until the mouse is over it, then draws a raised face and
// shows its caption in the hot colour. It never takes the keyboard focus:
// it is worked with the mouse, or with its access key (Alt and a letter of
// its caption, drawn underlined), which clicks it where the focus is.

#include <QAbstractButton>
#include <QChar>
#include <QColor>
#include <QString>

class QShortcut;

class FlatButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString picture READ picture WRITE setPicture)
    Q_PROPERTY(bool pictureAbove READ pictureAbove WRITE setPictureAbove)
    Q_PROPERTY(int pictureMargin READ pictureMargin WRITE setPictureMargin)

public:
    explicit FlatButton(QWidget* parent = nullptr);

    // Name of a picture among the program's pictures (empty: no picture).
    QString picture() const { return m_picture; }
    void setPicture(const QString& name);

    // Picture above the caption (true) or left of it (false).
    bool pictureAbove() const { return m_above; }
    void setPictureAbove(bool above);

    // Distance from the button's edge to the picture.
    int pictureMargin() const { return m_pictureMargin; }
    void setPictureMargin(int margin);

    // Alt plus the letter at `position` of the caption clicks the button;
    // that letter is drawn underlined. The caption's own text is unchanged.
    void setAccessKey(int position);
    // The letter, or a null character when the button has none.
    QChar accessKey() const;

    bool isHot() const { return m_hot; }
    static QColor hotColor() { return QColor(232, 0, 0); }
    static constexpr int kPictureSize = 32;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent*) override;

private:
    QRect pictureRect() const;
    QRect captionRect() const;

    QString m_picture;
    bool m_above = false;
    int m_pictureMargin = 3;
    bool m_hot = false;
    int m_accessKey = -1;  // a position in the caption
    QShortcut* m_shortcut = nullptr;  // a child of the button
};
