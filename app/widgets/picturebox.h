#pragma once
// A picture box: shows a bitmap centred, scaled down to fit with its
// proportions kept, and never scaled up beyond its own size.

#include <QPixmap>
#include <QString>
#include <QWidget>

class PictureBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString picture READ picture WRITE setPicture)

public:
    explicit PictureBox(QWidget* parent = nullptr);

    // Name of a bitmap among the program's pictures (":/pictures/<name>.png").
    QString picture() const { return m_picture; }
    void setPicture(const QString& name);

    QPixmap pixmap() const { return m_pixmap; }
    void setPixmap(const QPixmap& pixmap);

    // Where the picture is drawn inside the box, in the box's coordinates.
    QRect pictureRect() const { return fitted(pictureSize(), rect()); }
    // The picture's own size in device-independent pixels.
    QSize pictureSize() const;

    // `picture` centred in `box`: scaled down to fit with its proportions
    // kept when it is larger, at its own size otherwise.
    static QRect fitted(QSize picture, const QRect& box);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_picture;
    QPixmap m_pixmap;
    QPixmap m_scaled;  // the last scaled copy, kept while the size holds
};
