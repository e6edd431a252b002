#pragma once
// A progress bar that can show a text of its own. Until it is first given a
// non-empty text it shows its position as a whole percentage of its range;
// from then on it shows its text, even when that text is later set empty.

#include <QProgressBar>

class TextProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TextProgressBar(QWidget* parent = nullptr);

    void setCaption(const QString& text);
    QString caption() const { return m_caption; }
    bool showsCaption() const { return m_captionGiven; }

    // What the bar shows right now.
    QString text() const override;

    static QColor barColor() { return QColor(40, 211, 0); }

private:
    QString m_caption;
    bool m_captionGiven = false;
};
