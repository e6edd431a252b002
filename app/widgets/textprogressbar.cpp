#include "widgets/textprogressbar.h"

#include <algorithm>
#include <cmath>

TextProgressBar::TextProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    QPalette p = palette();
    p.setColor(QPalette::Highlight, barColor());
    setPalette(p);
}

void TextProgressBar::setCaption(const QString& text)
{
    m_caption = text;
    if (!text.isEmpty())
        m_captionGiven = true;
    update();
}

QString TextProgressBar::text() const
{
    if (m_captionGiven)
        return m_caption;
    const double range = double(maximum()) - double(minimum());
    if (range <= 0)
        return QStringLiteral("0 %");
    const double position = std::max(double(value()), double(minimum()));  // a bar not yet moved stands at its minimum
    const double percent = 100.0 * (position - double(minimum())) / range;
    return QStringLiteral("%1 %").arg(std::lround(percent));
}
