// The window that checks the copies: a backup folder and two mirrors made
// by a real backup run, one mirror's copy damaged. Checking only changes no
// byte of any place; the check that heals puts the good copy back, shows
// the account that says so and keeps it in the report file as the console
// program does; a cancel while a heal begins leaves the copy as it was; a
// backup folder held by another run is told and keeps nothing. The window
// opens from the folder list's menu and from Ctrl+Shift+V.

#include "Unit2.h"
#include "verifywindow.h"

#include "backup/backuprun.h"
#include "backup/mirrorcopy.h"
#include "frontend/lastcheck.h"
#include "frontend/settingsfiles.h"
#include "frontend/verifytexts.h"
#include "platform/runlock.h"
#include "support/archivedamage.h"
#include "support/boxanswer.h"
#include "support/files.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

using namespace salvenda;

namespace {

// A text file as the window wrote it: without its mark, "\n" between lines.
QString textOf(const QString& path)
{
    QString text = QString::fromUtf8(testsupport::readFile(path));
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed();
}

}  // namespace

class tst_VerifyWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void checkOnlyThenHeal();
    void cancelledHealLeavesTheCopy();
    void busyBackupFolderIsTold();
    void openedFromTheMainWindow();

private:
    QString path(const QString& name) const { return QDir::toNativeSeparators(m_dir->filePath(name)); }
    QString place(int which) const
    {
        return path(which == backup::kBackupPlace ? "respaldo" : which == 0 ? "espejo1" : "espejo2");
    }
    QString settings() const { return path("ajustes"); }
    frontend::SettingsFiles files() const { return frontend::SettingsFiles(settings().toStdString()); }
    // Every file of the three places, hashed.
    std::map<QString, std::map<QString, QByteArray>> allHashes() const;
    // Clicks "Verificar" (checking only or not) and waits for the end.
    QString verify(VerifyWindow& window, bool checkOnly);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_archive;  // the archive of "datos", relative to each place
};

void tst_VerifyWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    testsupport::writeFile(path("datos/a.txt"), testsupport::noiseText(1, 60000));
    testsupport::writeFile(path("datos/b.txt"), "bravo");
    for (const int which : {backup::kBackupPlace, 0, 1})
        QVERIFY(QDir().mkpath(place(which)));
    std::atomic<bool> cancel {false};
    const backup::RunReport run =
        backup::runBackup({{0, path("datos").toStdString()}}, 1, place(backup::kBackupPlace).toStdString(), {}, cancel,
                          {}, {place(0).toStdString(), place(1).toStdString()});
    QCOMPARE(run.packedCount(), 1);
    m_archive = QDir(place(backup::kBackupPlace)).relativeFilePath(QString::fromStdString(run.entries.front().archive));
    for (const int mirror : {0, 1})
        QVERIFY(backup::copyFolderContent(place(backup::kBackupPlace).toStdString(), place(mirror).toStdString()).ok());

    QVERIFY(QDir().mkpath(settings()));
    frontend::TextBuffer buffer;
    files().savePath(frontend::SettingsFiles::kBackupFolder, place(backup::kBackupPlace).toStdString(), buffer);
    files().savePath(frontend::SettingsFiles::kMirror1, place(0).toStdString(), buffer);
    files().savePath(frontend::SettingsFiles::kMirror2, place(1).toStdString(), buffer);

    // Mirror 1's copy rots.
    QVERIFY(testsupport::flipDataByte((place(0) + "/" + m_archive).toStdString()));
}

void tst_VerifyWindow::cleanup() { m_dir.reset(); }

std::map<QString, std::map<QString, QByteArray>> tst_VerifyWindow::allHashes() const
{
    std::map<QString, std::map<QString, QByteArray>> result;
    for (const int which : {backup::kBackupPlace, 0, 1})
        result[place(which)] = testsupport::fileHashes(place(which));
    return result;
}

QString tst_VerifyWindow::verify(VerifyWindow& window, bool checkOnly)
{
    window.findChild<QCheckBox*>(QStringLiteral("checkOnly"))->setChecked(checkOnly);
    QSignalSpy finished(&window, &VerifyWindow::verifyFinished);
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("verifyButton")), Qt::LeftButton);
    if (!finished.wait(60000))
        return {};
    return finished.first().first().toString();
}

// Checking only finds the rotten copy and changes nothing in any place;
// the heal that follows puts the backup folder's copy there, and the
// account shown, the report file and the report all say so.
void tst_VerifyWindow::checkOnlyThenHeal()
{
    VerifyWindow window(files());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString reportFile = QString::fromStdString(files().path(frontend::SettingsFiles::kVerifyReport));
    const QString noticeFile = QString::fromStdString(files().path(frontend::SettingsFiles::kNotice));

    const auto before = allHashes();
    QVERIFY(!verify(window, true).isEmpty());
    QCOMPARE(allHashes(), before);
    const backup::VerifyReport* report = window.lastReport();
    QVERIFY(report);
    QVERIFY(report->checkOnly && !report->allWell());
    QCOMPARE(report->places.size(), std::size_t(3));
    QCOMPARE(report->places[1].found.size(), std::size_t(1));
    QCOMPARE(int(report->places[1].found.front().problem), int(backup::HealProblem::CheckOnly));
    // Kept as the console program keeps it: the report, and a notice for
    // the next start since the damage stays.
    QVERIFY(QFile::exists(reportFile));
    QVERIFY(QFile::exists(noticeFile));
    QVERIFY(QFile::remove(noticeFile));
    // A check from the window counts as the last one for a scheduled backup.
    QVERIFY(frontend::lastCheck(files()));

    const QString account = verify(window, false);
    QVERIFY(!account.isEmpty());
    report = window.lastReport();
    QVERIFY(!report->checkOnly && report->allWell() && !report->cancelled);
    QCOMPARE(report->places[0].found.size(), std::size_t(0));
    QCOMPARE(report->places[2].found.size(), std::size_t(0));
    QCOMPARE(report->places[1].found.size(), std::size_t(1));
    const backup::CopyFound& found = report->places[1].found.front();
    QCOMPARE(int(found.outcome), int(backup::CopyOutcome::Healed));
    QCOMPARE(found.from, backup::kBackupPlace);
    QCOMPARE(QString::fromStdString(found.path), m_archive);
    // The copy is the backup folder's again; nothing else changed.
    auto healed = before;
    healed[place(0)][m_archive] = healed[place(backup::kBackupPlace)][m_archive];
    QCOMPARE(allHashes(), healed);

    // Shown and kept: the heal in the account, the headline above it, the
    // same account in the report file, no notice since all is well.
    auto* shown = window.findChild<QPlainTextEdit*>(QStringLiteral("account"));
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->toPlainText().trimmed(), account.trimmed());
    QVERIFY(account.contains(QString::fromStdString(frontend::verifytexts::foundText(found))));
    auto* headline = window.findChild<QLabel*>(QStringLiteral("headline"));
    QVERIFY(headline->isVisible());
    QVERIFY(headline->text().startsWith(QString::fromStdString(frontend::verifytexts::headline(*report))));
    QCOMPARE(textOf(reportFile), account.trimmed());
    QVERIFY(!QFile::exists(noticeFile));
    QVERIFY(window.findChild<QPushButton*>(QStringLiteral("verifyButton"))->isEnabled());
    QVERIFY(!window.findChild<QPushButton*>(QStringLiteral("cancelButton"))->isVisible());
}

// "Cancelar" pressed as the heal begins: the check ends cancelled, the
// rotten copy is left as it was (no half-written file in its place), and
// the status line had named the place and the file.
void tst_VerifyWindow::cancelledHealLeavesTheCopy()
{
    VerifyWindow window(files());
    // The engine itself, stopped where the heal begins until the window's
    // cancel has reached it.
    std::atomic<bool> healing {false};
    window.setVerifier([&healing](const backup::VerifyRequest& request, const backup::VerifyProgressFunction& progress,
                                  const std::atomic<bool>& cancel) {
        return backup::verifyCopies(
            request,
            [&](const backup::VerifyProgress& step) {
                progress(step);
                if (step.phase != backup::VerifyPhase::Healing || healing.exchange(true))
                    return;
                while (!cancel)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            cancel);
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto before = allHashes();

    window.findChild<QCheckBox*>(QStringLiteral("checkOnly"))->setChecked(false);
    QSignalSpy finished(&window, &VerifyWindow::verifyFinished);
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("verifyButton")), Qt::LeftButton);
    QVERIFY(window.isVerifying());
    QTRY_VERIFY(healing);
    auto* status = window.findChild<QLabel*>(QStringLiteral("statusLabel"));
    const QString name = QFileInfo(m_archive).fileName();
    QTRY_VERIFY2(status->toolTip().contains(name), qPrintable(status->toolTip()));
    auto* cancel = window.findChild<QPushButton*>(QStringLiteral("cancelButton"));
    QVERIFY(cancel->isVisible() && cancel->isEnabled());
    QVERIFY(!window.findChild<QPushButton*>(QStringLiteral("verifyButton"))->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(finished.wait(60000));

    const backup::VerifyReport* report = window.lastReport();
    QVERIFY(report && report->cancelled);
    QCOMPARE(report->places[1].found.size(), std::size_t(1));
    QCOMPARE(int(report->places[1].found.front().problem), int(backup::HealProblem::Cancelled));
    QCOMPARE(allHashes(), before);
    QVERIFY(!window.isVerifying());
}

// Another run holds the backup folder: the window says so in a box, nothing
// is checked, nothing is kept.
void tst_VerifyWindow::busyBackupFolderIsTold()
{
    platform::RunLock lock;
    QCOMPARE(int(lock.acquire(place(backup::kBackupPlace).toStdString())), int(platform::RunLock::State::Held));
    VerifyWindow window(files());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto before = allHashes();
    testsupport::BoxAnswer answer([](QMessageBox* box) {
        QCOMPARE(box->objectName(), QStringLiteral("busyBox"));
        box->accept();
    });
    QVERIFY(!verify(window, false).isEmpty());
    QVERIFY(answer.seen);
    QVERIFY(window.lastReport() && window.lastReport()->busy);
    QCOMPARE(allHashes(), before);
    QVERIFY(!QFile::exists(QString::fromStdString(files().path(frontend::SettingsFiles::kVerifyReport))));
    QVERIFY(!frontend::lastCheck(files()));
}

// "Verificar las copias…" in the folder list's menu opens the window over
// the places the main window shows; so does Ctrl+Shift+V.
void tst_VerifyWindow::openedFromTheMainWindow()
{
    TForm2 form;
    form.setExecutablePath(QDir(settings()).filePath("salvenda"));
    form.setErrorSink([](const QString& message) { QFAIL(qPrintable(message)); });
    form.setSummarySink([](const QString&, const QString&, bool) {});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.DirectoryEdit1->text(), place(backup::kBackupPlace));

    bool menuSeen = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || menuSeen)
            return;
        menuSeen = true;
        auto* entry = menu->findChild<QAction*>(QStringLiteral("verificar"));
        QVERIFY(entry);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
    });
    answer.start(10);
    QTimer::singleShot(5000, this, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    QWidget* viewport = form.ListaARespaldar->viewport();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(20, 10), viewport->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(viewport, &rightClick);
    QTRY_VERIFY(form.verifyWindow());
    QVERIFY(menuSeen);
    QVERIFY(form.verifyWindow()->isVisible());
    // The places it checks are the main window's.
    QVERIFY(form.verifyWindow()
                ->findChild<QLabel*>(QStringLiteral("placesLabel"))
                ->text()
                .contains(QDir::toNativeSeparators(place(1))));
    form.verifyWindow()->close();
    QTRY_VERIFY(!form.verifyWindow());

    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(form.verifyWindow());
    QVERIFY(form.verifyWindow()->isVisible());
}

QTEST_MAIN(tst_VerifyWindow)
#include "tst_verifywindow.moc"
