#include "sessionend.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

SessionEnd* g_instance = nullptr;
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

}  // namespace

SessionEnd::SessionEnd()
{
    Q_ASSERT(!g_instance && QCoreApplication::instance());
    g_instance = this;
    QCoreApplication::instance()->installEventFilter(this);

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
}

SessionEnd::~SessionEnd()
{
    if (m_notifier) {
        ::sigaction(SIGTERM, &g_previousTerm, nullptr);
        ::sigaction(SIGHUP, &g_previousHup, nullptr);
        delete m_notifier;
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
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

void SessionEnd::signalArrived()
{
    char buffer[64];
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) { }
    markEnding();
    // Every event loop ends, the modal ones (a message box, the closing
    // window) too, and the program leaves main with 0.
    QCoreApplication::exit(0);
}
