// The backup button in the window: progress shown per chosen folder, the
// work done off the window's thread, cancel, and the account at the end.

#include "Unit2.h"
#include "Unitclose.h"
#include "filelistmodel.h"

#include "support/boxanswer.h"
#include "support/files.h"
#include "platform/notify.h"
#include "platform/runlock.h"

#include <QTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <mutex>

using namespace salvenda::backup;

namespace {

// A packer that holds the folder until the user cancels, then lets the
// writer see the cancel; `packing` turns true once it holds it.
Packer holdUntilCancelled(std::atomic<bool>& packing)
{
    // The flag is captured by reference, so it must outlive the run. The body executes wherever
    // the window runs its packer, and the atomic lets the test's thread see the change.
    return [&packing](const PackRequest& request, const ZipCallbacks& callbacks, const std::atomic<bool>& cancel) {
        packing = true;
        // Nothing but the cancel flag ends this loop, so a test that uses this packer has to
        // cancel the run before it can wait for its end.
        while (!cancel.load())
            QThread::msleep(5);
        // The real writer is called with the flag already set, so the outcome the window gets is
        // the writer's own answer to a cancel and not one made up here.
        return packFolder(request.source, request.archive, ZipOptions {}, callbacks, cancel);
    };
}

// Notes what the bar shows each time it is painted.
class BarWatcher : public QObject {
public:
    // Each entry is "value:text", for example "2:2 de 5". It is filled while the bar paints, on
    // the window's thread, and is read there too.
    QStringList seen;
    std::atomic<int> shown {0};  // folder captions painted, read by packers
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The cast is unchecked, so this filter may only be installed on a TextProgressBar. The
        // filter runs before the bar handles the event, but value and text are already those about
        // to be drawn.
        if (event->type() == QEvent::Paint) {
            auto* bar = static_cast<TextProgressBar*>(watched);
            const QString shown = QStringLiteral("%1:%2").arg(bar->value()).arg(bar->text());
            // Only a change against the last entry is noted: three paints in a row at "2:2 de 5"
            // give one entry and raise the counter once. A state that comes back later is noted
            // again.
            if (seen.isEmpty() || seen.last() != shown) {
                seen << shown;
                // The local string hides the member of the same name, hence the explicit this->
                // below. Text without " de " is still noted in the list but does not count as a
                // folder caption.
                if (shown.contains(QStringLiteral(" de ")))
                    ++this->shown;
            }
        }
        // Returning false lets the event go on to the bar; true would swallow the paint and leave
        // the bar undrawn.
        return false;
    }
};

// Notes each notification it is given, from whichever thread.
class NotingNotifier final : public salvenda::platform::Notifier {
public:
    salvenda::platform::NotifyResult show(const salvenda::platform::Notification& notification) override
    {
        const std::lock_guard lock(m_mutex);
        m_shown.push_back(notification);
        return {};
    }
    std::vector<salvenda::platform::Notification> shown() const
    {
        // The list is copied under the lock, so the caller can go through it while another thread
        // is still adding to the original.
        const std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    // Mutable because shown() is const and still has to lock it.
    mutable std::mutex m_mutex;
    std::vector<salvenda::platform::Notification> m_shown;
};

}  // namespace

class tst_BackupWindow : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before and cleanup() after each test function, and again for each row
    // of a function that has a _data slot, so no row sees the window or files of another.
    void init();
    void cleanup();
    void packsOnlyCheckedEntries();
    void nothingToDo_data();
    void nothingToDo();
    void missingFolderBetweenGoodOnes();
    void cancelKeepsOldArchive();
    void closingDuringRunAsksFirst_data();
    void closingDuringRunAsksFirst();
    void secondRunListsFilesAgain();
    void unchangedFolderIsKeptUnlessShiftIsHeld();
    void missingBackupFolderIsShown();
    void windowKeepsPaceWithTheRun();
    void secondRunIsRefused();
    void unexpectedErrorIsTold();
    void runEndNotified_data();
    void runEndNotified();
    void reportOpened_data();
    void reportOpened();

private:
    void addEntries(const QStringList& folders) { m_form->ListaARespaldar->setEntries(folders); }
    // The folder that holds the archives of the test's folders: on Windows
    // the backup folder's subfolder named after their drive.
    QString archiveFolder() const
    {
#ifdef Q_OS_WIN
        // The first character of the path is the drive letter: "C:/Temp/x" gives the subfolder
        // "C".
        return m_backup + u'/' + m_dir->path().left(1);
#else
        return m_backup;
#endif
    }
    // The archive of one of the test's folders.
    QString archiveOf(const QString& folder) const
    {
#ifdef Q_OS_WIN
        // The first three characters are the drive and its separator, and each later separator
        // becomes a dash: "C:\Temp\x\datos" is expected as "Temp-x-datos.zip" in the drive's
        // subfolder.
        return archiveFolder() + u'/' + QDir::toNativeSeparators(folder).mid(3).replace(u'\\', u'-') + ".zip";
#else
        // The leading slash goes and each other slash becomes a dash: "/tmp/x/datos" is expected
        // as "tmp-x-datos.zip".
        return m_backup + "/" + QString(folder).mid(1).replace(u'/', u'-') + ".zip";
#endif
    }
    bool runAndWait()
    {
        // The spy has to exist before the click, because a run may finish inside it. In that case
        // the count is already above zero and waiting for a further signal would only time out, so
        // the count is looked at first. The result is false if no end comes within 60 seconds.
        QSignalSpy done(m_form.get(), &TForm2::backupFinished);
        QTest::mouseClick(m_form->ButtonBU, Qt::LeftButton);
        return done.count() > 0 || done.wait(60000);
    }

    // Declared before the window so that, even without cleanup(), members are destroyed in reverse
    // order and the window goes before the directory it works in.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm2> m_form;
    QString m_backup;
    // Filled by the sinks that init() installs. Tests compare its size as well as its text, so an
    // extra message fails them too.
    QStringList m_errors;
    QStringList m_summaries;
};

void tst_BackupWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_backup = m_dir->filePath(QStringLiteral("respaldos"));
    QVERIFY(QDir().mkpath(m_backup));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("programa"))));
    m_errors.clear();
    m_summaries.clear();
    m_form = std::make_unique<TForm2>();
    // The program's folder lies inside the temporary directory, next to the backup folder, so the
    // test has a place of its own for what the window keeps beside the program.
    m_form->setExecutablePath(m_dir->filePath(QStringLiteral("programa/salvenda")));
    m_form->setErrorSink([this](const QString& message) { m_errors << message; });
    // Only the headline is kept; the detail text and the flag are dropped, so the tests make no
    // statement about them.
    m_form->setSummarySink([this](const QString& headline, const QString&, bool) { m_summaries << headline; });
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->DirectoryEdit1->setText(m_backup);
}

void tst_BackupWindow::cleanup()
{
    // The window goes first: it may still have work to finish, and that work uses files in the
    // directory removed on the next line.
    m_form.reset();
    m_dir.reset();
}

void tst_BackupWindow::packsOnlyCheckedEntries()
{
    QStringList folders;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        const QString folder = m_dir->filePath(QStringLiteral("datos/") + QLatin1String(name));
        testsupport::writeFile(folder + "/" + name + ".txt", name);
        folders << folder;
    }
    addEntries(folders);
    // Rows count from zero, so 1 and 3 are the folders "b" and "d".
    m_form->ListaARespaldar->setChecked(1, true);
    m_form->ListaARespaldar->setChecked(3, true);
    BarWatcher watcher;
    m_form->pb->installEventFilter(&watcher);
    // The window shows the latest folder when it falls behind; here each
    // folder waits until the bar has shown it, so that every one is seen.
    std::atomic<int> calls {0};
    m_form->setPacker([&](const PackRequest& request, const ZipCallbacks& callbacks, const std::atomic<bool>& cancel) {
        const int call = ++calls;
        // Call number n waits until n captions have been painted: the first for "2 de 5", the
        // second for "4 de 5". The wait ends after 5000 rounds of about a millisecond, so a
        // caption that never comes fails the comparison below instead of hanging the run.
        for (int i = 0; i < 5000 && watcher.shown.load() < call; ++i)
            QThread::msleep(1);
        ZipOptions options;
        options.comment = request.comment;
        return packFolder(request.source, request.archive, options, callbacks, cancel);
    });

    QVERIFY(runAndWait());
    // The caption gives the folder's place in the whole list, not among the checked ones: row 3 is
    // shown as 4 of 5 although only two folders are packed.
    QCOMPARE(watcher.seen.filter(QStringLiteral(" de ")), (QStringList {"2:2 de 5", "4:4 de 5"}));
    QVERIFY(m_form->Panelprogressbar->isVisible());
    QVERIFY(!m_form->pb->isVisible());
    QVERIFY(!m_form->Panel6->isVisible());
    // The labels and the current row stay at the last folder packed, row 3, after the run has
    // ended.
    QCOMPARE(m_form->quedirectorio->text(), folders[3]);
    QCOMPARE(m_form->xxx1, folders[3]);
    // The two files hold one byte each, which shows as 0 megabytes, while the file count adds up
    // over both folders.
    QCOMPARE(m_form->Labellosmegas->text(), QStringLiteral("0 mb"));
    QCOMPARE(m_form->Labelcantidad->text(), QStringLiteral("cantidad de archivos 2"));
    QCOMPARE(m_form->ListaARespaldar->currentRow(), 3);

    const QStringList archives = QDir(archiveFolder()).entryList(QDir::Files);
    QCOMPARE(archives.size(), 2);
    for (const QString& name : {QStringLiteral("b"), QStringLiteral("d")}) {
        const QString archive = archiveOf(m_dir->filePath("datos/" + name));
        // unzip's -t reads the whole archive and checks its checksums; exit code 0 means it found
        // no error.
        QCOMPARE(testsupport::runUnzip({QStringLiteral("-tq"), archive}).exitCode, 0);
        // The folder's own entry is expected first, and the file's name starts at the folder, not
        // at the root of the disk.
        QCOMPARE(testsupport::archiveNames(archive), (QStringList {name + "/", name + "/" + name + ".txt"}));
    }
    QCOMPARE(m_summaries, QStringList {QStringLiteral("Carpetas empaquetadas: 2 de 2.")});
    QCOMPARE(m_errors, QStringList());
    // Everything that starts work or changes the list is usable again.
    QVERIFY(m_form->ButtonBU->isEnabled() && m_form->ButtonAgregar->isEnabled()
            && m_form->Buttondelcarpeta->isEnabled());
    QVERIFY(!m_form->ButtonCancelar->isVisible());
    // The account is kept for later reading.
    QVERIFY(
        QString::fromUtf8(testsupport::readFile(m_form->settingsPath(TForm2::reportFileName()))).contains(folders[1]));
}

void tst_BackupWindow::nothingToDo_data()
{
    QTest::addColumn<int>("entries");
    QTest::newRow("empty list") << 0;
    QTest::newRow("nothing checked") << 3;
}

void tst_BackupWindow::nothingToDo()
{
    QFETCH(int, entries);
    QStringList folders;
    // These folders are never created. Since none is checked, their absence must not lead to an
    // error either.
    for (int i = 0; i < entries; ++i)
        folders << m_dir->filePath(QStringLiteral("x%1").arg(i));
    addEntries(folders);
    // The end signal is expected even when there is nothing to pack; without it this wait would
    // fail after its time limit.
    QVERIFY(runAndWait());
    QVERIFY(m_form->Panelprogressbar->isVisible());
    QVERIFY(!m_form->pb->isVisible());
    QVERIFY(!m_form->Panel6->isVisible());
    QCOMPARE(m_form->quedirectorio->text(), QStringLiteral(" directorio a respaldar "));
    QCOMPARE(m_form->Labellosmegas->text(), QStringLiteral(" mb del directorio"));
    QCOMPARE(m_form->Labelcantidad->text(), QStringLiteral("cantidad de archivos a respaldar"));
    QCOMPARE(QDir(m_backup).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(m_errors, QStringList());
}

void tst_BackupWindow::missingFolderBetweenGoodOnes()
{
    const QString a = m_dir->filePath(QStringLiteral("a"));
    // Only a name: nothing is written under it, so the folder is missing when the run reaches it.
    const QString b = m_dir->filePath(QStringLiteral("b"));
    const QString c = m_dir->filePath(QStringLiteral("c"));
    testsupport::writeFile(a + "/1.txt", "1");
    testsupport::writeFile(c + "/3.txt", "3");
    addEntries({a, b, c});
    m_form->ListaARespaldar->checkAll();
    QVERIFY(runAndWait());
    // Two archives show that the failure in the middle did not stop the run before the third
    // folder.
    QCOMPARE(QDir(archiveFolder()).entryList(QDir::Files).size(), 2);
    QCOMPARE(m_summaries.size(), 1);
    QVERIFY2(m_summaries[0].contains(QStringLiteral("2 de 3")) && m_summaries[0].contains(QStringLiteral("errores: 1")),
             qPrintable(m_summaries[0]));
    const QString report = QString::fromUtf8(testsupport::readFile(m_form->settingsPath(TForm2::reportFileName())));
    QVERIFY2(report.contains(
                 QStringLiteral("ERROR  %1: no se pudo recorrer la carpeta: The specified path was not found").arg(b)),
             qPrintable(report));
    QVERIFY(!m_form->pb->isVisible());
}

void tst_BackupWindow::cancelKeepsOldArchive()
{
    const QString folder = m_dir->filePath(QStringLiteral("grande"));
    testsupport::writeFile(folder + "/datos.bin", QByteArray(1 << 20, 'x'));
    addEntries({folder});
    m_form->ListaARespaldar->checkAll();
    // This first run uses the window's own packer and leaves the archive that the cancelled run
    // must not touch.
    QVERIFY(runAndWait());
    const QStringList archives = QDir(archiveFolder()).entryList(QDir::Files);
    QCOMPARE(archives.size(), 1);
    const QString archive = archiveFolder() + "/" + archives[0];
    const QByteArray before = testsupport::readFile(archive);
    // The folder now differs from what the archive holds, so a second run that did replace the
    // archive would give other bytes and the comparison further down would notice.
    testsupport::writeFile(folder + "/nuevo.bin", QByteArray(1 << 20, 'y'));

    std::atomic<bool> packing {false};
    m_form->setPacker(holdUntilCancelled(packing));
    QSignalSpy done(m_form.get(), &TForm2::backupFinished);
    QTest::mouseClick(m_form->ButtonBU, Qt::LeftButton);
    // Waits with the event loop running. Once the flag is true the run is held inside the packer,
    // so the button states checked next cannot change because the run happened to end.
    QTRY_VERIFY(packing.load());
    // While it runs, nothing can start another run or change the list.
    QVERIFY(!m_form->ButtonBU->isEnabled());
    QVERIFY(!m_form->Buttonall->isEnabled());
    QVERIFY(!m_form->ButtonCopiarlos->isEnabled());
    QVERIFY(!m_form->ButtonAgregar->isEnabled());
    QVERIFY(!m_form->Buttondelcarpeta->isEnabled());
    QVERIFY(m_form->ButtonCancelar->isVisible());
    // This click is what releases the held packer.
    QTest::mouseClick(m_form->ButtonCancelar, Qt::LeftButton);
    QVERIFY(done.wait(30000));

    QCOMPARE(testsupport::readFile(archive), before);
    // Nothing but the archive and the run lock: no temporary file left.
#ifdef Q_OS_WIN
    QCOMPARE(QDir(m_backup).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({QString(salvenda::platform::RunLock::fileName()), m_dir->path().left(1)}));
    QCOMPARE(QDir(archiveFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), archives);
#else
    // entryList sorts by name, so the expected list has a fixed order. Hidden entries are included
    // so that a leftover temporary file with a leading dot would show up.
    QCOMPARE(QDir(m_backup).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({QString(salvenda::platform::RunLock::fileName()), archives[0]}));
#endif
    QVERIFY(m_form->ButtonBU->isEnabled());
    QVERIFY(m_form->ButtonAgregar->isEnabled());
    QVERIFY(!m_form->ButtonCancelar->isVisible());
    QVERIFY(m_form->lastBackupReport()->cancelled);
    const QString report = QString::fromUtf8(testsupport::readFile(m_form->settingsPath(TForm2::reportFileName())));
    QVERIFY2(report.contains(QStringLiteral("cancelado; se conserva el archivo anterior")), qPrintable(report));
}

void tst_BackupWindow::closingDuringRunAsksFirst_data()
{
    QTest::addColumn<bool>("byEsc");  // Esc on the window, or its close box
    // Apart from "Esc" and "Enter", the value is the object name by which the button is looked up
    // in the question.
    QTest::addColumn<QString>("answer");  // button clicked, or "Esc" on the question
    QTest::addColumn<bool>("stops");
    QTest::newRow("Esc, then Seguir") << true << "seguir" << false;
    QTest::newRow("close box, then Esc on the question") << false << "Esc" << false;
    QTest::newRow("Esc, then Enter takes the default") << true << "Enter" << false;
    QTest::newRow("Esc, then Cancelar y salir") << true << "cancelarYSalir" << true;
}

void tst_BackupWindow::closingDuringRunAsksFirst()
{
    QFETCH(bool, byEsc);
    QFETCH(QString, answer);
    QFETCH(bool, stops);
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "a");
    addEntries({folder});
    m_form->ListaARespaldar->checkAll();
    std::atomic<bool> packing {false};
    m_form->setPacker(holdUntilCancelled(packing));
    bool closingShown = false;
    // The flag is set before the check because a failing QVERIFY returns from this lambda alone.
    // The run must be over by the time the closing window comes. The zero timer closes that window
    // once events are handled again, so it dismisses itself.
    m_form->onClosingWindow = [&](TForm1& closing) {
        closingShown = true;
        QVERIFY(!m_form->isBackupRunning());
        QTimer::singleShot(0, &closing, &QWidget::close);
    };
    QTest::mouseClick(m_form->ButtonBU, Qt::LeftButton);
    QTRY_VERIFY(packing.load());

    QString question;
    // Set up before the close is requested, since the question may hold that call until somebody
    // answers it.
    testsupport::BoxAnswer reply([&](QMessageBox* box) {
        question = box->text();
        QCOMPARE(box->defaultButton()->objectName(), QStringLiteral("seguir"));
        if (answer == QLatin1String("Esc"))
            QTest::keyClick(box, Qt::Key_Escape);
        else if (answer == QLatin1String("Enter"))
            QTest::keyClick(box, Qt::Key_Return);
        else
            box->findChild<QPushButton*>(answer)->click();
    });
    if (byEsc) {
        // There may be no focused widget, for example when the window is not the active one; the
        // key then goes to the window itself.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : m_form.get(), Qt::Key_Escape);
    } else
        m_form->close();
    QTRY_VERIFY(reply.seen);
    QCOMPARE(question, QStringLiteral("Hay un respaldo en curso. ¿Cancelarlo y salir?"));

    if (!stops) {
        // The run goes on as if nothing had happened.
        QTest::qWait(50);
        QVERIFY(m_form->isVisible());
        QVERIFY(m_form->isBackupRunning());
        QVERIFY(!closingShown);
        QSignalSpy done(m_form.get(), &TForm2::backupFinished);
        // The packer is still held and refers to a local flag of this function, so the run has to
        // be ended and waited for before returning.
        m_form->cancelBackup();
        QVERIFY(done.wait(30000));
        return;
    }
    // The window can only go away after the held packer has seen the cancel, so this is polled and
    // not checked at once.
    QTRY_VERIFY(!m_form->isVisible());
    QVERIFY(closingShown);
    QVERIFY(m_form->lastBackupReport()->cancelled);
    QCOMPARE(QDir(archiveFolder()).entryList(QDir::Files), QStringList());
    QCOMPARE(m_summaries, QStringList());
    // There was no earlier archive to keep, and the account does not claim one.
    const QString report = QString::fromUtf8(testsupport::readFile(m_form->settingsPath(TForm2::reportFileName())));
    QVERIFY2(report.contains(QStringLiteral("CANCELADA")) && !report.contains(QStringLiteral("se conserva")),
             qPrintable(report));
}

void tst_BackupWindow::secondRunListsFilesAgain()
{
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "a");
    testsupport::writeFile(folder + "/sub/b.txt", "b");
    testsupport::writeFile(folder + "/sub/c.txt", "c");
    addEntries({folder});
    m_form->ListaARespaldar->checkAll();
    QVERIFY(runAndWait());
    QCOMPARE(m_form->fileList()->rowCount(), 3);
    QVERIFY(runAndWait());
    // A second run adds its files to the list instead of starting it afresh: 3 rows and 3 more
    // make 6. Row 3 is therefore the first file of the second run and has the same path as row 0.
    QCOMPARE(m_form->fileList()->rowCount(), 6);
    QCOMPARE(m_form->fileList()->path(3), m_form->fileList()->path(0));
    QCOMPARE(m_form->Labelcantidad->text(), QStringLiteral("cantidad de archivos 6"));
}

void tst_BackupWindow::unchangedFolderIsKeptUnlessShiftIsHeld()
{
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "a");
    addEntries({folder});
    m_form->ListaARespaldar->checkAll();
    QVERIFY(runAndWait());
    const QString archive = archiveOf(folder);
    // An old time on the archive shows whether a run wrote it again.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC);
    QFile file(archive);
    // setFileTime works only on an open file. The file is closed again before its bytes are read
    // and before the next run.
    QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(old, QFileDevice::FileModificationTime));
    file.close();
    const QByteArray bytes = testsupport::readFile(archive);

    // Nothing changed: the archive stays as it is, and the account says so.
    QVERIFY(runAndWait());
    QCOMPARE(QFileInfo(archive).lastModified(), old);
    QCOMPARE(testsupport::readFile(archive), bytes);
    // A folder left as it was counts among the packed ones and is also given in the brackets, so
    // the total stays 1 of 1.
    QCOMPARE(m_summaries.last(), QStringLiteral("Carpetas empaquetadas: 1 de 1 (sin cambios: 1)."));

    // Shift held at the click packs it again all the same.
    QSignalSpy done(m_form.get(), &TForm2::backupFinished);
    // Clicked here and not through runAndWait(), which sends no modifier key.
    QTest::mouseClick(m_form->ButtonBU, Qt::LeftButton, Qt::ShiftModifier);
    QVERIFY(done.count() > 0 || done.wait(60000));
    QVERIFY(QFileInfo(archive).lastModified() > old);
    QCOMPARE(m_summaries.last(), QStringLiteral("Carpetas empaquetadas: 1 de 1."));
}

void tst_BackupWindow::missingBackupFolderIsShown()
{
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "a");
    addEntries({folder});
    m_form->ListaARespaldar->checkAll();
    // Neither this folder nor its parent exists. The check after the run makes sure that the run
    // did not create them.
    const QString missing = m_dir->filePath(QStringLiteral("usb-desconectado/respaldos"));
    m_form->DirectoryEdit1->setText(missing);
    QVERIFY(runAndWait());
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].contains(missing) && m_errors[0].contains(QStringLiteral("no existe")),
             qPrintable(m_errors[0]));
    QVERIFY(!QDir(missing).exists());
    QCOMPARE(m_summaries, QStringList());
    QVERIFY(m_form->Panel6->isVisible());  // not a normal end
}

void tst_BackupWindow::windowKeepsPaceWithTheRun()
{
    // A long list that the engine goes through far faster than a window can
    // show it: the window shows where the run is, not every step it took.
    constexpr int kEntries = 3000;
    const QString folder = m_dir->filePath(QStringLiteral("una"));
    testsupport::writeFile(folder + "/a.txt", "a");
    // The same folder is listed 3000 times, which gives a long run with a single file on disk.
    // Repeated entries are each handled on their own, as the counts at the end show.
    addEntries(QStringList(kEntries, folder));
    m_form->ListaARespaldar->checkAll();
    BarWatcher watcher;
    m_form->pb->installEventFilter(&watcher);
    std::atomic<int> calls {0};
    // Writes nothing and returns a default result, which counts as packed, so the run goes as fast
    // as the engine can step through the list.
    m_form->setPacker([&](const PackRequest&, const ZipCallbacks&, const std::atomic<bool>&) {
        ++calls;
        return ZipResult {};
    });
    QSignalSpy done(m_form.get(), &TForm2::backupFinished);
    QTest::mouseClick(m_form->ButtonBU, Qt::LeftButton);
    // The window's thread is held while the whole run goes by.
    for (int i = 0; i < 60000 && calls.load() < kEntries; ++i)
        QThread::msleep(1);
    QCOMPARE(calls.load(), kEntries);
    // The counter reaches its end as the last packer call begins, so the run gets a moment to
    // finish before events are handled again.
    QThread::msleep(100);
    QVERIFY(done.wait(30000));
    // Up to 3000 captions would be possible; fewer than ten may be painted, yet the last state
    // shown must be the final one.
    QVERIFY2(watcher.seen.filter(QStringLiteral(" de ")).size() < 10, qPrintable(watcher.seen.join(u' ')));
    QCOMPARE(m_form->pb->text(), QStringLiteral("%1 de %1").arg(kEntries));
    // Every listed file arrives all the same.
    QCOMPARE(m_form->fileList()->rowCount(), kEntries);
    QCOMPARE(m_form->Labelcantidad->text(), QStringLiteral("cantidad de archivos %1").arg(kEntries));
    QCOMPARE(m_form->lastBackupReport()->packedCount(), kEntries);
}

void tst_BackupWindow::secondRunIsRefused()
{
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "a");
    addEntries({folder});
    m_form->ListaARespaldar->checkAll();
    // Lives until the function returns, so the backup folder stays locked for the whole run that
    // is to be refused.
    salvenda::platform::RunLock other;
    QCOMPARE(other.acquire(m_backup.toStdString()), salvenda::platform::RunLock::State::Held);
    QVERIFY(runAndWait());
    QCOMPARE(m_errors.size(), 1);
    // Only the beginning is compared; what stands inside the bracket is left open.
    QVERIFY2(m_errors[0].startsWith(QStringLiteral("Ya hay un respaldo o una copia en curso (")),
             qPrintable(m_errors[0]));
    QCOMPARE(QDir(archiveFolder()).entryList(QDir::Files), QStringList());
    QCOMPARE(m_summaries, QStringList());
}

// Out of memory inside a run ends it as failed: the window says so in one
// box, keeps the earlier archive and is ready for the next run.
void tst_BackupWindow::unexpectedErrorIsTold()
{
    const QString folder = m_dir->filePath(QStringLiteral("datos"));
    testsupport::writeFile(folder + "/a.txt", "a");
    addEntries({folder});
    m_form->ListaARespaldar->checkAll();
    m_form->setPacker(
        [](const PackRequest&, const ZipCallbacks&, const std::atomic<bool>&) -> ZipResult { throw std::bad_alloc(); });
    QSignalSpy done(m_form.get(), &TForm2::backupFinished);
    QTest::mouseClick(m_form->ButtonBU, Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(60000));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].contains(QStringLiteral("memoria")), qPrintable(m_errors[0]));
    QVERIFY(!m_errors[0].startsWith(QStringLiteral("ERROR")));
    QCOMPARE(QDir(archiveFolder()).entryList(QDir::Files), QStringList());
    // Polled, because the buttons may be enabled only after the end signal has been sent.
    QTRY_VERIFY(m_form->ButtonBU->isEnabled() && m_form->ButtonAgregar->isEnabled());
}

// A run from the window ends with the same notification as one from the
// console program: critical for a folder that failed, none for a good run.
void tst_BackupWindow::runEndNotified_data()
{
    QTest::addColumn<bool>("folderMissing");
    QTest::addColumn<QString>("summary");  // empty: none
    QTest::newRow("a folder missing") << true << QStringLiteral("Respaldo con problemas: 1 carpeta no se empaquetó");
    QTest::newRow("all packed") << false << QString();
}

void tst_BackupWindow::runEndNotified()
{
    QFETCH(bool, folderMissing);
    QFETCH(QString, summary);
    // Shared with the window, so the notes can still be read after the window is destroyed below.
    const auto notifier = std::make_shared<NotingNotifier>();
    m_form->setNotifier(notifier);
    const QString a = m_dir->filePath(QStringLiteral("a"));
    testsupport::writeFile(a + "/1.txt", "1");
    // The folder "falta" is never created, which makes it the one failure that the expected text
    // counts.
    addEntries(folderMissing ? QStringList {a, m_dir->filePath(QStringLiteral("falta"))} : QStringList {a});
    m_form->ListaARespaldar->checkAll();
    QVERIFY(runAndWait());
    m_form.reset();  // waits for the notification's thread

    const auto shown = notifier->shown();
    // A failed comparison returns from the function here, so the access to shown[0] below always
    // has an element.
    QCOMPARE(int(shown.size()), summary.isEmpty() ? 0 : 1);
    if (!summary.isEmpty()) {
        QCOMPARE(QString::fromStdString(shown[0].summary), summary);
        QCOMPARE(shown[0].urgency, salvenda::platform::Notification::Urgency::Critical);
    }
}

// "--informe FILE" (a notification's button) opens the report with the
// desktop's viewer; a report that is not there, or a viewer that does not
// start, is told.
void tst_BackupWindow::reportOpened_data()
{
    QTest::addColumn<bool>("reportThere");
    QTest::addColumn<bool>("viewerStarts");
    QTest::newRow("opened") << true << true;
    // With no report the viewer is not asked at all, so the second value has no effect in this
    // row.
    QTest::newRow("no report") << false << true;
    QTest::newRow("no viewer") << true << false;
}

void tst_BackupWindow::reportOpened()
{
    QFETCH(bool, reportThere);
    QFETCH(bool, viewerStarts);
    const QString report = m_dir->filePath(QStringLiteral("informe del respaldo.txt"));
    if (reportThere)
        testsupport::writeFile(report, "Respaldo con problemas\n");
    QStringList opened;
    // Stands in for the desktop's viewer: it notes the target and, when it refuses, gives a reason
    // if the caller passed a place for one.
    m_form->setShellOpen([&](const QString& target, QString* why) {
        opened << target;
        if (!viewerStarts && why)
            *why = QStringLiteral("xdg-open: no existe");
        return viewerStarts;
    });
    m_form->openReport(report);
    QCOMPARE(opened, reportThere ? QStringList {report} : QStringList());
    // Only the row with both values true ends without a message; each of the other two gives
    // exactly one, and it must name the report's path.
    QCOMPARE(m_errors.size(), reportThere && viewerStarts ? 0 : 1);
    if (!m_errors.isEmpty())
        QVERIFY2(m_errors[0].contains(report), qPrintable(m_errors[0]));
}

QTEST_MAIN(tst_BackupWindow)
#include "tst_backupwindow.moc"
