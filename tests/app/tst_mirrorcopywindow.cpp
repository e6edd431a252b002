#include "Unit2.h"
#include "mirrorcopydialog.h"

#include "platform/runlock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class tst_MirrorCopyWindow : public QObject {
    Q_OBJECT
private slots:
    void copyButton_data();
    void copyButton();
    void progressDialog();
};

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

void tst_MirrorCopyWindow::copyButton_data()
{
    // "@" stands for the test folder.
    QTest::addColumn<QString>("backup");
    QTest::addColumn<QString>("mirror1");
    QTest::addColumn<QString>("mirror2");
    QTest::addColumn<bool>("firstCopied");
    QTest::addColumn<bool>("secondCopied");
    QTest::addColumn<QStringList>("summaryHas");
    QTest::addColumn<bool>("lockHeld");  // another run holds the backup folder's lock

    QTest::newRow("both mirrors")
        << "@/respaldo"
        << "@/espejo1"
        << "@/espejo2" << true << true
        << QStringList {"Copia terminada sin errores en las 2 carpetas espejo (8 archivos copiados"} << false;
    QTest::newRow("first mirror inside the backup folder")
        << "@/respaldo"
        << "@/respaldo/espejo1"
        << "@/espejo2" << false << true
        << QStringList {"La copia no se completó.", "Copia 1 «",
                        "no se copió: la carpeta espejo está dentro de la "
                        "carpeta de respaldo",
                        "Copia 2 «", "copiada sin errores"}
        << false;
    QTest::newRow("second mirror empty") << "@/respaldo"
                                         << "@/espejo1"
                                         << "" << true << false
                                         << QStringList {"Copia 2 (sin carpeta): no se copió: no se ha indicado la "
                                                         "carpeta espejo."}
                                         << false;
    QTest::newRow("backup folder holding ct.exe")
        << "@/proyect.exe"
        << "@/espejo1"
        << "@/espejo2" << false << false << QStringList {"contiene «ct.exe» en su nombre y no se copia"} << false;
    QTest::newRow("another run in progress")
        << "@/respaldo"
        << "@/espejo1"
        << "@/espejo2" << false << false
        << QStringList {QStringLiteral("Ya hay un respaldo o una copia en curso (proceso %1")
                            .arg(QCoreApplication::applicationPid()),
                        QStringLiteral("bloqueo @/respaldo/") + salvenda::platform::RunLock::fileName() + ")",
                        "No se copió nada en las carpetas espejo."}
        << true;
}

void tst_MirrorCopyWindow::copyButton()
{
    QFETCH(QString, backup);
    QFETCH(QString, mirror1);
    QFETCH(QString, mirror2);
    QFETCH(bool, firstCopied);
    QFETCH(bool, secondCopied);
    QFETCH(QStringList, summaryHas);
    QFETCH(bool, lockHeld);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    // The folders as the system spells them, as the folder tree gives them
    // (on Windows with backslashes).
    const auto resolve = [&](QString text) { return QDir::toNativeSeparators(text.replace(u'@', dir.path())); };
    for (const QString& folder : {QStringLiteral("respaldo"), QStringLiteral("proyect.exe")}) {
        writeFile(dir.filePath(folder + "/a.zip"), "archivo a");
        writeFile(dir.filePath(folder + "/año/canción.zip"), "archivo b");
        writeFile(dir.filePath(folder + "/.oculto"), "oculto");
        writeFile(dir.filePath(folder + "/sin punto"), "sin punto");
    }
    salvenda::platform::RunLock otherRun;
    if (lockHeld)
        QCOMPARE(otherRun.acquire(resolve(backup).toStdString()), salvenda::platform::RunLock::State::Held);

    TForm2 window;
    window.setExecutablePath(dir.filePath("salvenda"));
    QStringList errors;
    window.setErrorSink([&](const QString& message) { errors << message; });
    window.show();
    window.DirectoryEdit1->setText(resolve(backup));
    window.DirectoryCopia1->setText(resolve(mirror1));
    window.DirectoryCopia2->setText(resolve(mirror2));

    QString summary;
    bool disabledMeanwhile = false;
    QTimer answer(&window);
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, &window, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QStringLiteral("mirrorCopySummary"))
            return;
        summary = box->text();
        disabledMeanwhile =
            !window.ButtonCopiarlos->isEnabled() && !window.ButtonBU->isEnabled() && !window.Buttonall->isEnabled();
        box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    window.ButtonCopiarlos->click();
    QTRY_VERIFY_WITH_TIMEOUT(!summary.isEmpty(), 30000);
    answer.stop();

    QVERIFY2(!summary.isEmpty(), "the summary box never came");
    for (const QString& part : summaryHas)
        QVERIFY2(summary.contains(resolve(part)), qPrintable(summary));
    QVERIFY(disabledMeanwhile);
    QVERIFY(window.ButtonCopiarlos->isEnabled());
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));

    const auto copied = [&](const QString& mirror) {
        return !mirror.isEmpty() && readFile(resolve(mirror) + "/a.zip") == "archivo a"
               && readFile(resolve(mirror) + "/año/canción.zip") == "archivo b"
               && readFile(resolve(mirror) + "/.oculto") == "oculto"
               && readFile(resolve(mirror) + "/sin punto") == "sin punto";
    };
    QCOMPARE(copied(mirror1), firstCopied);
    QCOMPARE(copied(mirror2), secondCopied);
    // A refused mirror inside the backup folder was not even created.
    QVERIFY(!QFileInfo::exists(dir.filePath("respaldo/espejo1")));
}

void tst_MirrorCopyWindow::progressDialog()
{
    MirrorCopyDialog dialog;
    QSignalSpy cancels(&dialog, &MirrorCopyDialog::cancelRequested);
    salvenda::backup::MirrorJobProgress progress;
    progress.mirror = 1;
    progress.mirrorCount = 2;
    progress.destination = "/media/usb/espejo";
    progress.copy.currentFile = "año/canción.zip";
    progress.copy.bytesDone = std::uint64_t(300) << 20;
    progress.copy.bytesTotal = std::uint64_t(1200) << 20;
    progress.copy.filesDone = 3;
    progress.copy.filesTotal = 10;
    const auto label = [&](const char* name) { return dialog.findChild<QLabel*>(name)->text(); };
    dialog.show();
    // The speed is shown once the copy has run for half a second.
    QTRY_VERIFY_WITH_TIMEOUT((dialog.showProgress(progress), !label("speedLabel").isEmpty()), 5000);
    dialog.showProblemCount(2);

    QCOMPARE(label("mirrorLabel"), QStringLiteral("Copia 2 de 2: «/media/usb/espejo»"));
    QCOMPARE(label("fileLabel"), QStringLiteral("Copiando: año/canción.zip"));
    QCOMPARE(label("bytesLabel"), QStringLiteral("300,0 MB de 1,17 GB · 3 de 10 archivos"));
    QVERIFY2(label("speedLabel").startsWith("Velocidad: ") && label("speedLabel").endsWith(" MB/s"),
             qPrintable(label("speedLabel")));
    QVERIFY2(label("timeLeftLabel").startsWith("Quedan "), qPrintable(label("timeLeftLabel")));
    QCOMPARE(label("problemsLabel"), QStringLiteral("2 problemas"));

    // Names holding control characters are shown escaped.
    progress.destination = "/media/\x1b[2Jusb";
    progress.copy.currentFile = "a\nb\a.zip";
    dialog.showProgress(progress);
    QCOMPARE(label("mirrorLabel"), QStringLiteral("Copia 2 de 2: «/media/\\x1b[2Jusb»"));
    QCOMPARE(label("fileLabel"), QStringLiteral("Copiando: a\\nb\\x07.zip"));

    QPushButton* cancel = dialog.cancelButton();
    QCOMPARE(cancel->text(), QStringLiteral("Cancelar"));
    cancel->click();
    QCOMPARE(cancels.count(), 1);
    dialog.reject();  // closing the window cancels too, and keeps it open
    QCOMPARE(cancels.count(), 2);
    QVERIFY(dialog.isVisible());
}

QTEST_MAIN(tst_MirrorCopyWindow)
#include "tst_mirrorcopywindow.moc"
