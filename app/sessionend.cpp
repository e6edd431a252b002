#include "sessionend.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

SessionEnd* g_instance = nullptr;
#ifndef Q_OS_WIN
// The self-pipe: the signal handler may do no more than write a byte.
int g_pipe[2] = {-1, -1};
struct sigaction g_previousTerm { };
struct sigaction g_previousHup { };

extern "C" void onTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
#endif

}  // namespace

SessionEnd::SessionEnd()
{
    Q_ASSERT(!g_instance && QCoreApplication::instance());
    g_instance = this;
    QCoreApplication::instance()->installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);

#ifndef Q_OS_WIN
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SessionEnd::signalArrived);
        struct sigaction action { };
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &g_previousTerm);
        ::sigaction(SIGHUP, &action, &g_previousHup);
    }
    // Without the pipe the signals keep their default: the program still ends
    // at once, only without tidying up.
#endif
}

SessionEnd::~SessionEnd()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
#ifndef Q_OS_WIN
    if (m_notifier) {
        ::sigaction(SIGTERM, &g_previousTerm, nullptr);
        ::sigaction(SIGHUP, &g_previousHup, nullptr);
        delete m_notifier;
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
#endif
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
#ifndef Q_OS_WIN
    char buffer[64];
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) { }
#endif
    endNow();
}

void SessionEnd::endNow()
{
    markEnding();
    // Every event loop ends, the modal ones (a message box, the closing
    // window) too, and the program leaves main with 0.
    QCoreApplication::exit(0);
}
