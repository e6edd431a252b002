#include "sessionend.h"

#include "platform/interrupt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

SessionEnd* g_instance = nullptr;

}  // namespace

SessionEnd::SessionEnd()
{
    Q_ASSERT(!g_instance && QCoreApplication::instance());
    g_instance = this;
    QCoreApplication::instance()->installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);

    m_signals = std::make_unique<salvenda::platform::EndRequestPipe>();
    if (m_signals->readEnd() >= 0) {
        m_notifier = new QSocketNotifier(m_signals->readEnd(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SessionEnd::signalArrived);
    }
}

SessionEnd::~SessionEnd()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    // The notifier goes before the pipe it watches.
    delete m_notifier;
    m_notifier = nullptr;
    m_signals.reset();
    g_instance = nullptr;
}

bool SessionEnd::ending() { return g_instance && g_instance->m_ending; }

int SessionEnd::runEventLoop() { return ending() ? 0 : QCoreApplication::exec(); }

void SessionEnd::markEnding()
{
    if (m_ending)
        return;
    m_ending = true;
    emit sessionEnding();
}

bool SessionEnd::eventFilter(QObject* watched, QEvent* event)
{
    // Quit comes from the session's end; the program itself never asks the
    // application to quit (Qt's own Quit after the last window has closed
    // comes when there is nothing left to show). Qt then closes the windows,
    // whose close handlers see ending() and show nothing.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
        markEnding();
    return QObject::eventFilter(watched, event);
}

bool SessionEnd::nativeEventFilter([[maybe_unused]] const QByteArray& eventType, [[maybe_unused]] void* message,
                                   [[maybe_unused]] qintptr* result)
{
#ifdef Q_OS_WIN
    // The session asks whether it may end (a log-off, a shut-down, the
    // program's own power-off), then says that it ends. The program never
    // holds it up: it answers yes and ends as it does on SIGTERM.
    if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_QUERYENDSESSION || (msg->message == WM_ENDSESSION && msg->wParam)) {
        endNow();
        *result = TRUE;
        return true;
    }
#endif
    return false;
}

void SessionEnd::signalArrived()
{
    m_signals->drain();
    endNow();
}

void SessionEnd::endNow()
{
    markEnding();
    // Every event loop ends, the modal ones (a message box, the closing
    // window) too, and the program leaves main with 0.
    QCoreApplication::exit(0);
}
