// The end of the desktop session while the program starts: a termination
// that comes while a start-up error box is up ends the program, and once the
// session is ending no error box is shown.

#include "errordisplay.h"
#include "sessionend.h"

#include "support/asuser.h"
#include "support/files.h"

#include <QMessageBox>
#include <QProcess>
#include <QtTest>

#include <csignal>

#ifdef Q_OS_WIN
#include "support/windowsearch_win32.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Counts the message boxes that are shown.
class BoxCounter : public QObject {
public:
    BoxCounter() { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched))
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

class tst_SessionEnd : public QObject {
    Q_OBJECT
private slots:
    void noErrorBoxOnceEnding();
    void terminationDuringStartErrorBoxEndsProgram();
};

void tst_SessionEnd::noErrorBoxOnceEnding()
{
    SessionEnd sessionEnd;
    BoxCounter boxes;
    // Any box that does come up is closed, so the test cannot hang.
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    closer.start(20);

#ifdef Q_OS_WIN
    // Windows asks the program's windows whether the session may end.
    QWidget window;
    ::SendMessageW(HWND(window.winId()), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
#else
    ::raise(SIGTERM);
#endif
    QTRY_VERIFY(SessionEnd::ending());
    ErrorDisplay::show(nullptr, QStringLiteral("Cannot open file \"/x/salvenda.txt\". Permission denied"));
    QCOMPARE(boxes.count, 0);
}

// The program starts in a folder whose salvenda.txt it may not read, so an
// error box comes up while the window first shows, before the program's
// event loop runs. A SIGTERM then ends the program with 0.
void tst_SessionEnd::terminationDuringStartErrorBoxEndsProgram()
{
    const QString tool = QStringLiteral(SALVENDA_BOX_TOOL);
    const QString folder = QString::fromStdString(testsupport::worldTempDir("salvenda-inicio"));
    auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });
#ifdef Q_OS_WIN
    const QString program = folder + QStringLiteral("/salvenda.exe");
    QVERIFY(QFile::copy(tool, program));
    // Unreadable while the test holds it open without sharing it.
    testsupport::writeFile(folder + QStringLiteral("/salvenda.txt"), "/uno\r\n");
    const HANDLE held =
        ::CreateFileW(QDir::toNativeSeparators(folder + QStringLiteral("/salvenda.txt")).toStdWString().c_str(),
                      GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    auto release = qScopeGuard([&] { ::CloseHandle(held); });
    // The program names its folder as Windows does.
    const QString shownFolder = QDir::toNativeSeparators(folder);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#else
    const QString shownFolder = folder;
    const QString program = folder + QStringLiteral("/salvenda");
    QVERIFY(QFile::copy(tool, program));
    ::chmod(QFile::encodeName(program).constData(), 0755);
    // Unreadable to its owner; as root the program runs as nobody.
    testsupport::writeFile(folder + QStringLiteral("/salvenda.txt"), "/uno\r\n");
    ::chmod(QFile::encodeName(folder + QStringLiteral("/salvenda.txt")).constData(), 0);

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (testsupport::canDropPrivileges()) {
        // A runtime folder of its own: Qt wants one owned by the user.
        const QString runtime = folder + QStringLiteral("/runtime");
        QVERIFY(QDir().mkdir(runtime));
        QVERIFY(::chown(QFile::encodeName(runtime).constData(), testsupport::kNobody, testsupport::kNobody) == 0);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        // And a settings folder of its own, since nobody may not write the program folder.
        const QString config = folder + QStringLiteral("/config");
        QVERIFY(QDir().mkdir(config));
        QVERIFY(::chown(QFile::encodeName(config).constData(), testsupport::kNobody, testsupport::kNobody) == 0);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        process.setProcessEnvironment(environment);
        process.setChildProcessModifier([] {
            if (!testsupport::dropToNobody())
                ::_exit(126);
        });
    }
#endif
    process.start(program, {});
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    auto stop = qScopeGuard([&] {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    });

    // The program says when the box is up.
    QByteArray said;
    while (!said.contains('\n') && process.waitForReadyRead(30000))
        said += process.readAllStandardOutput();
    QVERIFY2(said.startsWith(QStringLiteral("caja errorBox: Cannot open file \"%1%2salvenda.txt\". ")
                                 .arg(shownFolder, QDir::separator())
                                 .toUtf8()),
             said.constData());

#ifdef Q_OS_WIN
    // Windows asks the program's windows whether the session may end.
    const HWND box = testsupport::visibleWindowOf(process.processId());
    QVERIFY(box);
    DWORD_PTR answer = 0;
    QVERIFY(::SendMessageTimeoutW(box, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &answer));
    QCOMPARE(answer, DWORD_PTR(TRUE));
#else
    process.terminate();
#endif
    // A hang check, not a measure of speed.
    QVERIFY2(process.waitForFinished(30000), "the program went on after being told the session ends");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // No box came after it.
    said += process.readAllStandardOutput();
    QCOMPARE(said.count("caja "), 1);
}

QTEST_MAIN(tst_SessionEnd)
#include "tst_sessionend.moc"
