#include "poweroffcountdown.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PowerOffCountdown::PowerOffCountdown(qint64 waitMs, QWidget* parent)
    : QDialog(parent)
    , m_leftMs(waitMs)
    , m_message(new QLabel(QStringLiteral("El respaldo y la copia terminaron.\nLa computadora se apagará en:"), this))
    , m_time(new QLabel(this))
    , m_cancel(new QPushButton(QStringLiteral("Cancelar apagado"), this))
{
    setObjectName(QStringLiteral("PowerOffCountdown"));
    setWindowTitle(QStringLiteral("Apagado de la computadora"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setObjectName(QStringLiteral("mensaje"));
    m_time->setObjectName(QStringLiteral("tiempo"));
    m_time->setAlignment(Qt::AlignCenter);
    QFont big = m_time->font();
    big.setPixelSize(28);
    big.setBold(true);
    m_time->setFont(big);
    m_cancel->setObjectName(QStringLiteral("cancelarApagado"));
    layout->addWidget(m_message);
    layout->addWidget(m_time);
    layout->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, &PowerOffCountdown::reject);
    m_time->setText(format(m_leftMs));
}

QString PowerOffCountdown::format(qint64 ms)
{
    // Whole seconds still to go, rounded up: the last second shows 00:01.
    const qint64 seconds = ms <= 0 ? 0 : (ms + 999) / 1000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void PowerOffCountdown::setMessage(const QString& text) { m_message->setText(text); }

void PowerOffCountdown::start() { show(); }

void PowerOffCountdown::setRemaining(qint64 ms)
{
    m_leftMs = qMax<qint64>(0, ms);
    m_time->setText(format(m_leftMs));
}

QString PowerOffCountdown::remainingText() const { return m_time->text(); }

void PowerOffCountdown::reject()
{
    // Esc, the close box and the button all call the power-off off.
    if (m_done)
        return;
    m_done = true;
    QDialog::reject();
    emit cancelled();
}
