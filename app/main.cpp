// salvenda: backups of chosen folders into ZIP archives, copied to two mirrors.

#include "Unit2.h"
#include "appearance.h"
#include "qtspanish.h"
#include "sessionend.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {
// Without a display Qt would abort with a core dump; say it plainly instead.
// Windows always has its desktop.
bool displayMissing()
{
#ifdef Q_OS_WIN
    return false;
#else
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(x && *x) && !(wayland && *wayland);
#endif
}
}  // namespace

int main(int argc, char* argv[])
{
    if (displayMissing()) {
        std::fputs("salvenda: no hay pantalla disponible (DISPLAY y WAYLAND_DISPLAY vacías).\n"
                   "salvenda: no display available; start it from a desktop session.\n",
                   stderr);
        return 1;
    }
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication application(argc, argv);
    QtSpanish::install(application);
    Appearance::apply();
    // At the end of the desktop session the program ends at once, without
    // the closing window.
    SessionEnd sessionEnd;

    // "--restaurar" (the desktop's "Restaurar archivos" action) opens the
    // restore window over the main window straight away.
    const bool restore = QApplication::arguments().contains(QStringLiteral("--restaurar"));
    // "--verificar" (the "Verificar las copias" action) opens the window
    // that checks the copies the same way.
    const bool verify = QApplication::arguments().contains(QStringLiteral("--verificar"));
    // "--informe FILE" (the button of a notification of a run with problems)
    // opens that run's report too.
    const QStringList arguments = QApplication::arguments();
    const qsizetype reportAt = arguments.indexOf(QStringLiteral("--informe"));
    const QString report = reportAt > 0 && reportAt + 1 < arguments.size() ? arguments.at(reportAt + 1) : QString();

    TForm2 Form2;
    Form2.placeCentred();
    Form2.show();
    if (restore)
        QTimer::singleShot(0, &Form2, &TForm2::RestaurarClick);
    if (verify)
        QTimer::singleShot(0, &Form2, &TForm2::VerificarClick);
    if (!report.isEmpty())
        QTimer::singleShot(0, &Form2, [&Form2, report] { Form2.openReport(report); });
    // A termination taken while a start-up error box was up has ended the
    // program already: then the event loop is not entered.
    SessionEnd::runEventLoop();
    return 0;
}
