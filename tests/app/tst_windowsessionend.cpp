// The end of the session on Windows: the running window program, asked by
// WM_QUERYENDSESSION whether the session may end (a log-off, a shut-down),
// says yes and ends with 0, without the closing window or a box, as it ends
// on SIGTERM elsewhere (tst_sessionend).

#include "support/windowsearch_win32.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_WindowSessionEnd : public QObject {
    Q_OBJECT
private slots:
    void queryEndSessionEndsProgram();
};

void tst_WindowSessionEnd::queryEndSessionEndsProgram()
{
    // A copy of the program in a folder of its own, with its settings beside
    // it: the list names an empty folder, so it starts with no box.
    QTemporaryDir folder;
    QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
    const QString program = folder.filePath(QStringLiteral("salvenda.exe"));
    QVERIFY(QFile::copy(QStringLiteral(SALVENDA_WINDOW_PROGRAM), program));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("datos")));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("respaldos")));
    const auto write = [&](const QString& name, const QString& text) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toLocal8Bit());
    };
    write(QStringLiteral("salvenda.txt"), QDir::toNativeSeparators(folder.filePath(QStringLiteral("datos"))) + "\r\n");
    write(QStringLiteral("dirrespaldo.txt"), QDir::toNativeSeparators(folder.filePath(QStringLiteral("respaldos"))));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The system's own windows, which the session's messages reach.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("windows"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.path());
    process.start(program, {});
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    auto stop = qScopeGuard([&] {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    });

    HWND window = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (window = testsupport::visibleWindowOf(process.processId(), QStringLiteral("software de respaldo"))) != nullptr,
        60000);
    DWORD_PTR answer = 0;
    QVERIFY(::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &answer));
    QCOMPARE(answer, DWORD_PTR(TRUE));
    // A hang check, not a measure of speed.
    QVERIFY2(process.waitForFinished(30000), "the program went on after WM_QUERYENDSESSION");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_WindowSessionEnd)
#include "tst_windowsessionend.moc"
