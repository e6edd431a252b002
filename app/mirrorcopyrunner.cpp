/*
 * Runs a copy job on a worker thread while a local event loop keeps the calling thread's windows
 * responsive. The worker leaves its latest progress under a mutex and counts problems in an
 * atomic; a timer on the window's thread collects both, so the worker touches no widget. When the
 * job ends, the worker stores the outcomes and posts a quit to the loop, and exec() joins it
 * before returning them. copyToMirrors() wraps this with disabled widgets and the closing summary.
 */
#include "mirrorcopyrunner.h"

#include "errordisplay.h"
#include "mirrorcopydialog.h"
#include "frontend/mirrorcopytexts.h"
#include "pathtext.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

using namespace salvenda::backup;
namespace texts = salvenda::frontend::mirrorcopytexts;

namespace {

// Gives one path per text in the same order, empty texts included, so positions still match the
// mirror list.
std::vector<std::string> localPaths(const QStringList& texts)
{
    std::vector<std::string> paths;
    for (const QString& text : texts)
        paths.push_back(toUtf8Path(text));
    return paths;
}

// Disables widgets for its lifetime and enables again those it disabled.
class DisabledWhileRunning {
public:
    explicit DisabledWhileRunning(const QList<QWidget*>& widgets)
    {
        for (QWidget* widget : widgets) {
            // Widgets that were disabled already are not recorded, so the destructor does not
            // enable something another part had switched off.
            if (widget && widget->isEnabled()) {
                widget->setEnabled(false);
                m_widgets << widget;
            }
        }
    }
    ~DisabledWhileRunning()
    {
        for (const QPointer<QWidget>& widget : m_widgets) {
            if (widget)
                widget->setEnabled(true);
        }
    }
    DisabledWhileRunning(const DisabledWhileRunning&) = delete;
    DisabledWhileRunning& operator=(const DisabledWhileRunning&) = delete;

private:
    // QPointer turns null when its widget is destroyed, which can happen while the event loop
    // runs.
    QList<QPointer<QWidget>> m_widgets;
};

constexpr int kRefreshMilliseconds = 100;

}  // namespace

MirrorCopyRunner::MirrorCopyRunner(const QString& backupFolder, const QStringList& mirrors, QWidget* window)
    : m_job(toUtf8Path(backupFolder), localPaths(mirrors))
    , m_dialog(std::make_unique<MirrorCopyDialog>(window))
{
    m_dialog->setWindowFlag(Qt::Dialog);
    connect(m_dialog.get(), &MirrorCopyDialog::cancelRequested, this, &MirrorCopyRunner::cancel);

    // Called during the run on the worker. A newer report simply replaces one not yet shown, so a
    // fast copy cannot flood the window with updates.
    m_job.onProgress = [this](const MirrorJobProgress& progress) {
        std::lock_guard lock(m_mutex);
        m_progress = progress;
        m_progressChanged = true;
    };
    m_job.onFailure = [this](int, const CopyFailure&) { ++m_problems; };
    m_job.onMirrorFinished = [this](int, const MirrorOutcome& outcome) {
        if (outcome.result.refusal != MirrorRefusal::None)
            ++m_problems;
    };
}

// Destroying a std::thread that is still joinable ends the program, so the worker is joined here
// if exec() did not get that far. Cancelling first keeps the wait short.
MirrorCopyRunner::~MirrorCopyRunner()
{
    if (m_worker.joinable()) {
        m_job.cancel();
        m_worker.join();
    }
}

// Only asks for the stop; exec() returns later, when the job's run() has come back. It touches the
// dialog, so it belongs on the window's thread.
void MirrorCopyRunner::cancel()
{
    m_job.cancel();
    m_dialog->showCancelling();
}

void MirrorCopyRunner::refresh()
{
    MirrorJobProgress progress;
    {
        // The record is copied out and the lock released before the widgets are updated, so
        // painting does not hold up the worker.
        std::lock_guard lock(m_mutex);
        if (!m_progressChanged)
            return;
        progress = m_progress;
        m_progressChanged = false;
    }
    m_dialog->showProgress(progress);
    m_dialog->showProblemCount(m_problems.load());
}

std::vector<MirrorOutcome> MirrorCopyRunner::exec()
{
    m_dialog->show();
    QTimer refresher;
    connect(&refresher, &QTimer::timeout, this, &MirrorCopyRunner::refresh);
    refresher.start(kRefreshMilliseconds);

    m_worker = std::thread([this] {
        std::vector<MirrorOutcome> outcomes = m_job.run();
        {
            std::lock_guard lock(m_mutex);
            m_outcomes = std::move(outcomes);
        }
        // Set after the outcomes are stored and before the quit is posted. If the worker ends
        // before the check below, the loop is skipped; if it ends just after, the queued quit
        // waits until the loop runs. A direct quit() before exec() would be lost.
        m_finished = true;
        QMetaObject::invokeMethod(
            this, [this] { m_loop.quit(); }, Qt::QueuedConnection);
    });
    if (!m_finished)
        m_loop.exec();
    // The loop also ends when the application is quitting: the copy then
    // stops at the next file boundary, leaving every file whole.
    if (!m_finished)
        m_job.cancel();
    m_worker.join();
    // Shows what was reported since the last timer tick.
    refresh();
    m_dialog->hide();
    std::lock_guard lock(m_mutex);
    return m_outcomes;
}

std::vector<MirrorOutcome> MirrorCopyRunner::copyToMirrors(QWidget* window, const QString& backupFolder,
                                                           const QStringList& mirrors, const QList<QWidget*>& disable,
                                                           bool summary)
{
    // Declared first, so the widgets stay disabled until the summary box is closed. The runner's
    // own block ends earlier, which removes the progress window before that box opens.
    const DisabledWhileRunning disabled(disable);
    std::vector<MirrorOutcome> outcomes;
    {
        MirrorCopyRunner runner(backupFolder, mirrors, window);
        outcomes = runner.exec();
    }
    if (summary)
        showSummary(window, outcomes, backupFolder);
    return outcomes;
}

void MirrorCopyRunner::showSummary(QWidget* window, const std::vector<MirrorOutcome>& outcomes,
                                   const QString& backupFolder)
{
    const bool clean = texts::allCopied(outcomes);
    // A long list of failures would outgrow the screen: the box shows the
    // first ones of each mirror and keeps the whole list under its details.
    constexpr int kFailuresShown = 12;
    QMessageBox box(clean ? QMessageBox::Information : QMessageBox::Warning, ErrorDisplay::applicationTitle(),
                    fromUtf8Text(texts::summary(outcomes, toUtf8Path(backupFolder), kFailuresShown)), QMessageBox::Ok,
                    window);
    box.setObjectName(QStringLiteral("mirrorCopySummary"));
    box.setTextFormat(Qt::PlainText);
    const QString everything = fromUtf8Text(texts::summary(outcomes, toUtf8Path(backupFolder)));
    // The details appear only when the limit cut something: a mirror with 12 failures is shown
    // whole, one with 13 adds the full list.
    if (everything != box.text())
        box.setDetailedText(everything);
    box.exec();
}
