/*
 * Builds the progress window and turns each progress record it is handed into labels, a bar and
 * estimates. Between calls it keeps the number of the mirror last shown and a clock that restarts
 * when that number changes, so speed and time left concern one mirror at a time. The other
 * direction carries a single signal, cancelRequested, sent by the button and by any attempt to
 * close the window. The window never hides itself: its owner does that once the copy has ended.
 */
#include "mirrorcopydialog.h"

#include "frontend/mirrorcopytexts.h"
#include "pathtext.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace texts = salvenda::frontend::mirrorcopytexts;

MirrorCopyDialog::MirrorCopyDialog(QWidget* parent)
    : QDialog(parent)
    , m_mirror(new QLabel(this))
    , m_file(new QLabel(this))
    , m_bytes(new QLabel(this))
    , m_speed(new QLabel(this))
    , m_timeLeft(new QLabel(this))
    , m_problems(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_cancel(new QPushButton(QStringLiteral("Cancelar"), this))
{
    setObjectName(QStringLiteral("mirrorCopyDialog"));
    setWindowTitle(QStringLiteral("Copia a las carpetas espejo"));
    m_mirror->setObjectName(QStringLiteral("mirrorLabel"));
    m_file->setObjectName(QStringLiteral("fileLabel"));
    m_bytes->setObjectName(QStringLiteral("bytesLabel"));
    m_speed->setObjectName(QStringLiteral("speedLabel"));
    m_timeLeft->setObjectName(QStringLiteral("timeLeftLabel"));
    m_problems->setObjectName(QStringLiteral("problemsLabel"));
    m_cancel->setObjectName(QStringLiteral("cancelButton"));

    QFont bold = m_mirror->font();
    bold.setBold(true);
    m_mirror->setFont(bold);
    // Plain text is forced because a QLabel otherwise guesses the format, and a path holding
    // something like a tag would be rendered as markup.
    m_file->setTextFormat(Qt::PlainText);
    m_mirror->setTextFormat(Qt::PlainText);
    // The bar counts thousandths, not bytes: QProgressBar takes int values, which a total above 2
    // GB would overflow.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_problems->setStyleSheet(QStringLiteral("color: #a00000;"));
    m_problems->hide();

    auto* figures = new QHBoxLayout;
    figures->addWidget(m_speed);
    figures->addStretch();
    figures->addWidget(m_timeLeft);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_problems);
    buttons->addStretch();
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_mirror);
    layout->addWidget(m_file);
    layout->addWidget(m_bar);
    layout->addWidget(m_bytes);
    layout->addLayout(figures);
    layout->addLayout(buttons);

    m_mirror->setText(QStringLiteral("Preparando la copia…"));
    setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QLatin1Char('M')) * 45);
    connect(m_cancel, &QPushButton::clicked, this, &MirrorCopyDialog::cancelRequested);
}

void MirrorCopyDialog::showProgress(const salvenda::backup::MirrorJobProgress& progress)
{
    // m_currentMirror starts at -1, so the first report, for mirror 0, starts the clock as well.
    if (progress.mirror != m_currentMirror) {
        m_currentMirror = progress.mirror;
        m_mirrorClock.start();
    }
    const QString mirror = shownPath(progress.destination);
    m_mirror->setText(
        QStringLiteral("Copia %1 de %2: «%3»").arg(progress.mirror + 1).arg(progress.mirrorCount).arg(mirror));

    const auto& copy = progress.copy;
    // With no current file, a total of zero files means the comparison is still going on;
    // otherwise the line is left blank.
    if (copy.currentFile.empty())
        m_file->setText(copy.filesTotal == 0 ? QStringLiteral("Comparando archivos…") : QString());
    else
        m_file->setText(QStringLiteral("Copiando: ") + shownPath(copy.currentFile));

    // The clamp keeps the bar within its range and the unsigned subtraction for the time left from
    // wrapping round.
    const std::uint64_t done = std::min(copy.bytesDone, copy.bytesTotal);
    // A total of zero would divide by zero. 300 of 1200 bytes give 250, a quarter of the bar.
    m_bar->setValue(copy.bytesTotal == 0 ? 0 : static_cast<int>(done * 1000 / copy.bytesTotal));
    m_bytes->setText(QStringLiteral("%1 de %2 · %3 de %4 archivos")
                         .arg(fromUtf8Text(texts::size(done)), fromUtf8Text(texts::size(copy.bytesTotal)))
                         .arg(copy.filesDone)
                         .arg(copy.filesTotal));

    const double seconds = static_cast<double>(m_mirrorClock.elapsed()) / 1000.0;
    // In the first half second, or before any byte is done, an estimate would be erratic or divide
    // by zero, so both labels stay empty.
    if (seconds >= 0.5 && done > 0) {
        const double speed = static_cast<double>(done) / seconds;
        m_speed->setText(
            QStringLiteral("Velocidad: %1/s").arg(fromUtf8Text(texts::size(static_cast<std::uint64_t>(speed)))));
        // The average speed since the clock started is projected onto the rest: 500 of 2000 bytes
        // in 5 s is 100 bytes/s, so 1500 bytes leave 15 s. Adding 0.5 rounds to the nearest
        // second.
        const auto left = static_cast<qint64>(static_cast<double>(copy.bytesTotal - done) / speed + 0.5);
        m_timeLeft->setText(QStringLiteral("Quedan %1").arg(fromUtf8Text(texts::duration(left))));
    } else {
        m_speed->setText(QString());
        m_timeLeft->setText(QString());
    }
}

void MirrorCopyDialog::showProblemCount(int problems)
{
    m_problems->setVisible(problems > 0);
    m_problems->setText(problems == 1 ? QStringLiteral("1 problema") : QStringLiteral("%1 problemas").arg(problems));
}

void MirrorCopyDialog::showCancelling()
{
    m_cancel->setEnabled(false);
    m_cancel->setText(QStringLiteral("Cancelando…"));
}

// QDialog::reject() is deliberately not called, so the window stays visible while the copy winds
// down.
void MirrorCopyDialog::reject()
{
    // Closing the window (or Esc) does not leave a copy running unseen.
    emit cancelRequested();
}
