// The window program as main() runs it, saying on its standard output each
// modal window once it is up ("caja <object name>: <text>"), so that a test
// can act on the running program while a box is shown. Built with the tests,
// never installed.

#include "Unit2.h"
#include "appearance.h"
#include "sessionend.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    Appearance::apply();
    SessionEnd sessionEnd;

    // Polled: a box is up once its own event loop runs the timer.
    QPointer<QWidget> told;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&told] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == told)
            return;
        told = modal;
        const auto* box = qobject_cast<QMessageBox*>(modal);
        std::printf("caja %s: %s\n", qPrintable(modal->objectName()), box ? qPrintable(box->text()) : "");
        std::fflush(stdout);
    });
    watch.start(20);

    TForm2 Form2;
    Form2.placeCentred();
    Form2.show();
    return SessionEnd::runEventLoop();
}
