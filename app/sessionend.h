#pragma once
// The end of the desktop session (log-off, shut-down, also the program's own
// power-off): the program then ends at once, without the closing window and
// without asking anything.
//
// It is told in these ways, and every one of them leads here:
// - the session manager's "die" (X11), which Qt turns into a Quit event for
//   the application;
// - SIGTERM (systemd stopping the session's processes) and SIGHUP (the
//   terminal or the session going away), taken through a self-pipe into the
//   event loop, where they end every running event loop with exit code 0;
// - on Windows, WM_QUERYENDSESSION and WM_ENDSESSION, taken from the
//   window messages before Qt sees them, with the same end as the signals.
// Once the session is ending no error box is shown, and the program's event
// loop is not entered any more (runEventLoop).

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <memory>

class QSocketNotifier;

namespace salvenda::platform {
class EndRequestPipe;
}

class SessionEnd : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Installs the signal handlers and the watch on the application object.
    // One at a time; the application must exist.
    SessionEnd();
    ~SessionEnd() override;

    // True once the session is ending.
    static bool ending();

    // Runs the application's event loop until the program ends, unless the
    // session is already ending: a signal taken while a box was up before the
    // loop (an error while the window first shows) ended that box's loop, and
    // an exit asked before the loop runs would be lost, leaving the program
    // running for ever. Returns the loop's exit code, or 0.
    static int runEventLoop();

signals:
    void sessionEnding();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    void markEnding();
    void signalArrived();
    void endNow();

    std::unique_ptr<salvenda::platform::EndRequestPipe> m_signals;
    QSocketNotifier* m_notifier = nullptr;
    bool m_ending = false;
};
