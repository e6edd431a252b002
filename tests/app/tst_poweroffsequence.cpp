// The backup-copy-power-off button: the order of its steps, what stops it,
// the countdown and its cancel, and what an unattended run leaves for the
// next start. The power-off is always a fake here.

#include "Unit2.h"
#include "Unitclose.h"
#include "poweroffcountdown.h"

#include "platform/poweroff.h"
#include "support/fakepoweroff.h"
#include "platform/runlock.h"

#include "support/files.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

using testsupport::FakePowerOff;

class tst_PowerOffSequence : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void countdownText_data();
    void countdownText();
    void stepsInOrder();
    void nothingCheckedStillCopiesAndPowersOff();
    void failuresGoOnAndAreToldAtNextStart();
    void missingBackupFolderStopsEverything();
    void anotherRunStopsEverything_data();
    void anotherRunStopsEverything();
    void cancelDuringCountdown();
    void refusedPowerOffIsTold();
    void reportThatCannotBeWrittenIsTold();
    void countdownCountsDownAndWindowAnswers();
    void closingCallsItOff();

private:
    std::unique_ptr<TForm2> makeForm()
    {
        auto form = std::make_unique<TForm2>();
        form->setExecutablePath(m_dir->filePath(QStringLiteral("programa/salvenda")));
        form->setErrorSink([this](const QString& message) { m_errors << message; });
        form->setSummarySink([this](const QString& headline, const QString&, bool) { m_summaries << headline; });
        form->setPowerOff(m_powerOff);
        form->setPowerOffWait(m_wait);
        form->onClosingWindow = [](TForm1& closing) { QTimer::singleShot(0, &closing, &QWidget::close); };
        return form;
    }
    // Clicks the button and waits for the end of the sequence; the order in
    // which its steps were seen is in m_steps.
    bool runSequence()
    {
        QSignalSpy done(m_form.get(), &TForm2::sequenceFinished);
        QTest::mouseClick(m_form->Buttonall, Qt::LeftButton);
        return done.count() > 0 || done.wait(60000);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<FakePowerOff> m_powerOff;
    std::unique_ptr<TForm2> m_form;
    qint64 m_wait = 200;
    QStringList m_errors;
    QStringList m_summaries;
    QStringList m_steps;
    QString m_source, m_backup, m_mirror1, m_mirror2;
};

void tst_PowerOffSequence::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("programa"))));
    m_source = m_dir->filePath(QStringLiteral("datos"));
    m_backup = m_dir->filePath(QStringLiteral("respaldos"));
    m_mirror1 = m_dir->filePath(QStringLiteral("espejo1"));
    m_mirror2 = m_dir->filePath(QStringLiteral("espejo2"));
    testsupport::writeFile(m_source + "/a.txt", "alfa");
    QVERIFY(QDir().mkpath(m_backup));
    QVERIFY(QDir().mkpath(m_mirror1));
    QVERIFY(QDir().mkpath(m_mirror2));
    m_errors.clear();
    m_summaries.clear();
    m_steps.clear();
    m_wait = 200;
    m_powerOff = std::make_shared<FakePowerOff>(true);
    m_form = makeForm();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->DirectoryEdit1->setText(m_backup);
    m_form->DirectoryCopia1->setText(m_mirror1);
    m_form->DirectoryCopia2->setText(m_mirror2);
    m_form->ListaARespaldar->setEntries({m_source});
    m_form->ListaARespaldar->checkAll();

    connect(m_form.get(), &TForm2::backupFinished, this, [this] { m_steps << QStringLiteral("respaldo"); });
    // The countdown appears once the copy has put the archive into both mirrors.
    auto* watch = new QTimer(m_form.get());
    connect(watch, &QTimer::timeout, this, [this] {
        if (m_form->powerOffCountdown() && !m_steps.contains(QStringLiteral("cuenta"))) {
            const bool copied = !QDir(m_mirror1).isEmpty() && !QDir(m_mirror2).isEmpty();
            m_steps << (copied ? QStringLiteral("cuenta") : QStringLiteral("cuenta antes de la copia"));
        }
    });
    watch->start(5);
}

void tst_PowerOffSequence::cleanup()
{
    m_form.reset();
    m_dir.reset();
}

void tst_PowerOffSequence::countdownText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("fifteen minutes") << qint64(900000) << "15:00";
    QTest::newRow("just started") << qint64(899500) << "15:00";
    QTest::newRow("one second gone") << qint64(899000) << "14:59";
    QTest::newRow("last second") << qint64(1) << "00:01";
    QTest::newRow("over") << qint64(0) << "00:00";
}

void tst_PowerOffSequence::countdownText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(PowerOffCountdown::format(ms), text);
}

void tst_PowerOffSequence::stepsInOrder()
{
    QSignalSpy done(m_form.get(), &TForm2::sequenceFinished);
    QVERIFY(runSequence());
    QCOMPARE(m_steps, (QStringList {"respaldo", "cuenta"}));
    QCOMPARE(m_powerOff->requests(), 1);
    QCOMPARE(done.first().at(0).toBool(), true);  // asked
    QCOMPARE(done.first().at(1).toBool(), true);  // accepted
#ifdef Q_OS_WIN
    // In the subfolder named after the folder's drive.
    const QString archive = m_source.left(1) + u'/' + QDir::toNativeSeparators(m_source).mid(3).replace(u'\\', u'-')
                            + QStringLiteral(".zip");
#else
    const QString archive = m_source.mid(1).replace(u'/', u'-') + QStringLiteral(".zip");
#endif
    QVERIFY(QFile::exists(m_mirror1 + "/" + archive));
    QVERIFY(QFile::exists(m_mirror2 + "/" + archive));
    // Unattended: no box waited for anyone.
    QCOMPARE(m_summaries, QStringList());
    QCOMPARE(m_errors, QStringList());
    QVERIFY(!QFile::exists(m_form->settingsPath(TForm2::unattendedNoticeFileName())));
}

void tst_PowerOffSequence::nothingCheckedStillCopiesAndPowersOff()
{
    m_form->ListaARespaldar->setChecked(0, false);
    testsupport::writeFile(m_backup + "/anterior.zip", "archivo de antes");
    QVERIFY(runSequence());
    QCOMPARE(m_powerOff->requests(), 1);
    QCOMPARE(testsupport::readFile(m_mirror1 + "/anterior.zip"), QByteArray("archivo de antes"));
    QCOMPARE(testsupport::readFile(m_mirror2 + "/anterior.zip"), QByteArray("archivo de antes"));
}

void tst_PowerOffSequence::failuresGoOnAndAreToldAtNextStart()
{
    const QString missing = m_dir->filePath(QStringLiteral("no-existe"));
    m_form->ListaARespaldar->setEntries({m_source, missing});
    m_form->ListaARespaldar->checkAll();
    QVERIFY(runSequence());
    QCOMPARE(m_powerOff->requests(), 1);
    const QString report = QString::fromUtf8(testsupport::readFile(m_form->settingsPath(TForm2::reportFileName())));
    QVERIFY2(report.contains(missing) && report.contains(QStringLiteral("ERROR")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("espejo")), qPrintable(report));

    // The next start tells the user, once.
    m_form.reset();
    m_form = makeForm();
    m_form->show();
    QTRY_COMPARE(m_summaries.size(), 1);
    QVERIFY2(m_summaries[0].contains(QStringLiteral("desatendido")), qPrintable(m_summaries[0]));
    QVERIFY(!QFile::exists(m_form->settingsPath(TForm2::unattendedNoticeFileName())));
    m_form.reset();
    m_form = makeForm();
    m_form->show();
    QTest::qWait(50);
    QCOMPARE(m_summaries.size(), 1);
}

void tst_PowerOffSequence::missingBackupFolderStopsEverything()
{
    m_form->DirectoryEdit1->setText(m_dir->filePath(QStringLiteral("desconectado")));
    QSignalSpy done(m_form.get(), &TForm2::sequenceFinished);
    QVERIFY(runSequence());
    QCOMPARE(done.first().at(0).toBool(), false);
    QCOMPARE(m_powerOff->requests(), 0);
    QVERIFY(!m_steps.contains(QStringLiteral("cuenta")));
    QVERIFY(QDir(m_mirror1).isEmpty());
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].contains(QStringLiteral("no existe")), qPrintable(m_errors[0]));
    QVERIFY(m_form->Buttonall->isEnabled());
}

void tst_PowerOffSequence::anotherRunStopsEverything_data()
{
    QTest::addColumn<bool>("checked");  // the backup refuses first; with nothing checked, the copy
    QTest::newRow("refused by the backup") << true;
    QTest::newRow("refused by the copy") << false;
}

void tst_PowerOffSequence::anotherRunStopsEverything()
{
    QFETCH(bool, checked);
    m_form->ListaARespaldar->setChecked(0, checked);
    // Another copy of the program works in the backup folder: powering off
    // would cut it short.
    salvenda::platform::RunLock other;
    QCOMPARE(other.acquire(m_backup.toStdString()), salvenda::platform::RunLock::State::Held);
    QVERIFY(runSequence());
    QCOMPARE(m_powerOff->requests(), 0);
    QVERIFY(!m_steps.contains(QStringLiteral("cuenta")));
    QVERIFY(QDir(m_mirror1).isEmpty());
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].startsWith(QStringLiteral("Ya hay un respaldo o una copia en curso (")),
             qPrintable(m_errors[0]));
    QVERIFY(m_form->Buttonall->isEnabled());
}

void tst_PowerOffSequence::cancelDuringCountdown()
{
    m_wait = 60000;
    m_form->setPowerOffWait(m_wait);
    QSignalSpy done(m_form.get(), &TForm2::sequenceFinished);
    QTest::mouseClick(m_form->Buttonall, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_form->powerOffCountdown() != nullptr, 30000);
    QVERIFY(!m_form->Buttonall->isEnabled());
    QVERIFY(!m_form->ButtonBU->isEnabled());
    QTest::mouseClick(m_form->powerOffCountdown()->cancelButton(), Qt::LeftButton);
    QVERIFY(done.count() == 1 || done.wait(5000));
    QCOMPARE(done.first().at(0).toBool(), false);
    QCOMPARE(m_powerOff->requests(), 0);
    QVERIFY(m_form->Buttonall->isEnabled());
    QVERIFY(m_form->ButtonBU->isEnabled());
    QVERIFY(m_form->ButtonCopiarlos->isEnabled());
}

void tst_PowerOffSequence::refusedPowerOffIsTold()
{
    m_powerOff->setAccept(false);
    QVERIFY(runSequence());
    QCOMPARE(m_powerOff->requests(), 1);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors[0].startsWith(QStringLiteral("El sistema no aceptó apagar la computadora")),
             qPrintable(m_errors[0]));
    QVERIFY(m_form->Buttonall->isEnabled());
    QVERIFY(m_form->isVisible());
}

void tst_PowerOffSequence::reportThatCannotBeWrittenIsTold()
{
    // A folder where the report goes: every write of it fails.
    const QString report = m_form->settingsPath(TForm2::reportFileName());
    QVERIFY(QDir().mkpath(report));
    QVERIFY(runSequence());
    // The run goes on to its end; what could not be kept is told once it is over.
    QCOMPARE(m_powerOff->requests(), 1);
    QVERIFY(!QDir(m_mirror1).isEmpty() && !QDir(m_mirror2).isEmpty());
    QVERIFY(!m_errors.isEmpty());
    for (const QString& error : std::as_const(m_errors))
        QVERIFY2(error.contains(TForm2::reportFileName()), qPrintable(error));
    QVERIFY(QFileInfo(report).isDir());
}

void tst_PowerOffSequence::countdownCountsDownAndWindowAnswers()
{
    m_wait = 3000;
    m_form->setPowerOffWait(m_wait);
    QTest::mouseClick(m_form->Buttonall, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_form->powerOffCountdown() != nullptr, 30000);
    const QString first = m_form->powerOffCountdown()->remainingText();
    QVERIFY2(first == QLatin1String("00:03") || first == QLatin1String("00:02"), qPrintable(first));
    // The main window still takes input while the countdown runs.
    QTest::keyClicks(m_form->DirectoryCopia2->lineEdit(), QStringLiteral("x"));
    QCOMPARE(m_form->DirectoryCopia2->text(), m_mirror2 + QStringLiteral("x"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->powerOffCountdown() || m_form->powerOffCountdown()->remainingText() < first,
                             3000);
    QTRY_COMPARE_WITH_TIMEOUT(m_powerOff->requests(), 1, 10000);
}

void tst_PowerOffSequence::closingCallsItOff()
{
    m_wait = 60000;
    m_form->setPowerOffWait(m_wait);
    QTest::mouseClick(m_form->Buttonall, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_form->powerOffCountdown() != nullptr, 30000);
    QVERIFY(m_form->close());
    QTest::qWait(50);
    QCOMPARE(m_powerOff->requests(), 0);
    QVERIFY(!m_form->isSequenceRunning());
}

QTEST_MAIN(tst_PowerOffSequence)
#include "tst_poweroffsequence.moc"
