// A stand-in for schtasks.exe (and, on Linux, for systemctl), for the
// console program's tests: it appends its arguments, one a line and an empty
// line after them, to the file SALVENDA_PRUEBA_ANOTAR names (when set),
// writes SALVENDA_PRUEBA_DICE to its output and ends with the code
// SALVENDA_PRUEBA_CODIGO (0 when unset). With SALVENDA_PRUEBA_DUERME it
// first sleeps that many seconds, as a program that hangs. It reads its
// arguments as the system hands them over, so what it notes is what a real
// program would have been given.

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("SALVENDA_PRUEBA_ANOTAR")) {
        QFile notes(qEnvironmentVariable("SALVENDA_PRUEBA_ANOTAR"));
        if (!notes.open(QIODevice::Append)) {
            std::fprintf(stderr, "fakeschtasks: cannot open %s\n", qPrintable(notes.fileName()));
            return 100;
        }
        for (const QString& argument : application.arguments().mid(1))
            notes.write(argument.toUtf8() + '\n');
        notes.write("\n");
    }
    if (const int seconds = qEnvironmentVariableIntValue("SALVENDA_PRUEBA_DUERME"); seconds > 0) {
        std::fputs("esperando\n", stdout);
        std::fflush(stdout);
        QThread::sleep(seconds);
    }
    std::fputs(qgetenv("SALVENDA_PRUEBA_DICE").constData(), stdout);
    return qEnvironmentVariableIntValue("SALVENDA_PRUEBA_CODIGO");
}
