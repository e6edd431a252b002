#include "Unit2.h"

#include "appearance.h"
#include "apperror.h"
#include "appinfo.h"
#include "backupjob.h"
#include "backupsummary.h"
#include "errordisplay.h"
#include "filelistmodel.h"
#include "mirrorcopyrunner.h"
#include "mirrorcopytexts.h"
#include "poweroffcountdown.h"
#include "pictures.h"
#include "shellopener.h"
#include "sessionend.h"
#include "Unitclose.h"

#include "backup/shutdown.h"
#include "backup/sizetext.h"
#include "platform/poweroff.h"
#include "platform/programfolder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <memory>

namespace {
const QString kFolderListFile = QStringLiteral("salvenda.txt");
const QString kBackupFolderFile = QStringLiteral("dirrespaldo.txt");
const QString kMirror1File = QStringLiteral("dircopia1.txt");
const QString kMirror2File = QStringLiteral("dircopia2.txt");
}  // namespace

bool ExisteArchivo(const QString& CualArchivo) { return !CualArchivo.isEmpty() && QFileInfo(CualArchivo).isFile(); }

TForm2::TForm2(QWidget* parent)
    : QWidget(parent)
{
    Appearance::apply();
    setupUi(this);
    Appearance::applyFontSizes(this);
    paintColumns();
    ListBox1->setModel(new FileListModel(ListBox1));
    setWindowTitle(AppInfo::mainTitle());
    setWindowIcon(Pictures::icon(QStringLiteral("salvenda")));
    resize(907, 579);

    // Key preview: the window sees every key before the focused control.
    qApp->installEventFilter(this);

    connect(DirectoryEdit1, &DirectoryEdit::changed, this, &TForm2::DirectoryEdit1Change);
    connect(DirectoryCopia1, &DirectoryEdit::changed, this, &TForm2::DirectoryCopia1Change);
    connect(DirectoryCopia2, &DirectoryEdit::changed, this, &TForm2::DirectoryCopia2Change);

    connect(DriveComboBox1, &DriveComboBox::driveChanged, this, &TForm2::DriveComboBox1Change);
    connect(DirectoryListBox1, &DirectoryListBox::directoryChanged, this, &TForm2::DirectoryListBox1Change);
    connect(DirectoryListBox1, &DirectoryListBox::failed, this, &TForm2::reportError);
    DirectoryListBox1->setMouseTracking(true);
    DirectoryListBox1->viewport()->setMouseTracking(true);
    DirectoryListBox1->installEventFilter(this);
    DirectoryListBox1->viewport()->installEventFilter(this);

    connect(ButtonAgregar, &FlatButton::clicked, this, &TForm2::ButtonAgregarClick);
    connect(Buttondelcarpeta, &FlatButton::clicked, this, &TForm2::ButtondelcarpetaClick);
    connect(ButtonBU, &FlatButton::clicked, this, &TForm2::ButtonBUClick);
    connect(ButtonCopiarlos, &FlatButton::clicked, this, &TForm2::ButtonCopiarlosClick);
    connect(Buttonall, &FlatButton::clicked, this, &TForm2::ButtonallClick);
    connect(cxButtonwinrar, &FlatButton::clicked, this, &TForm2::cxButtonwinrarClick);
    connect(ButtonCancelar, &QPushButton::clicked, this, &TForm2::cancelBackup);
}

TForm2::~TForm2()
{
    if (m_powerOffThread.joinable())
        m_powerOffThread.join();
}

void TForm2::paintColumns()
{
    // The three columns and the panel under the folder list paint their own
    // cream; the panels inside the columns show the column's colour.
    const QColor cream = QColor::fromRgb(Appearance::kCream);
    for (QWidget* panel : {static_cast<QWidget*>(Panel2), static_cast<QWidget*>(Panel3), static_cast<QWidget*>(Panel4),
                           static_cast<QWidget*>(Panel5)}) {
        QPalette p = panel->palette();
        p.setColor(QPalette::Window, cream);
        panel->setPalette(p);
        panel->setAutoFillBackground(true);
    }
    for (QWidget* panel : {static_cast<QWidget*>(Panel6), static_cast<QWidget*>(Panel7), static_cast<QWidget*>(Panel1),
                           static_cast<QWidget*>(Panelprogressbar)})
        panel->setAutoFillBackground(false);
}

void TForm2::placeCentred()
{
    const QScreen* where = screen();
    if (!where)
        return;
    const QRect area = where->availableGeometry();
    const QRect frame = frameGeometry();
    move(area.center() - QPoint(frame.width() / 2, frame.height() / 2) + (pos() - frame.topLeft()));
}

QString TForm2::settingsPath(const QString& fileName) const
{
    return RaizExe + QLatin1Char(salvenda::platform::pathSeparator()) + fileName;
}

void TForm2::guarded(const std::function<void()>& body)
{
    try {
        body();
    } catch (const AppError& error) {
        reportError(error.message());
    } catch (const std::exception& error) {
        reportError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        reportError(QStringLiteral("Error inesperado"));
    }
}

void TForm2::reportError(const QString& message)
{
    if (m_errorSink)
        m_errorSink(message);
    else
        ErrorDisplay::show(this, message);
}

// ---------------------------------------------------------------- window

void TForm2::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
        // Told once the window is up.
        QTimer::singleShot(0, this, &TForm2::showUnattendedNotice);
    }
}

void TForm2::FormShow()
{
    guarded([this] {
        const QString program = m_executablePath.isEmpty()
                                    ? QString::fromStdString(salvenda::platform::executablePath())
                                    : m_executablePath;
        RaizExe = QString::fromStdString(salvenda::platform::folderOfFile(program.toStdString()));

        ButtonAgregar->setText(QStringLiteral("agregar directorio\r") + DirectoryListBox1->directory());

        const QString listFile = settingsPath(kFolderListFile);
        if (ExisteArchivo(listFile))
            ListaARespaldar->setEntries(TextFile::loadLines(listFile, m_listEncoding));
        ListaARespaldar->checkAll();

        loadEdit(DirectoryEdit1, kBackupFolderFile);
        loadEdit(DirectoryCopia1, kMirror1File);
        loadEdit(DirectoryCopia2, kMirror2File);
    });
}

void TForm2::loadEdit(DirectoryEdit* edit, const QString& fileName)
{
    const QString path = settingsPath(fileName);
    if (!ExisteArchivo(path))
        return;
    Memo1.loadFromFile(path);
    // A text that differs from the edit's raises its change, which finds the
    // file saying that text already and leaves it as it is.
    edit->setText(TextFile::pathText(Memo1.text()));
}

bool TForm2::confirmCloseDuringRun()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Respaldo"),
                    QStringLiteral("Hay un respaldo en curso. ¿Cancelarlo y salir?"), QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("closeDuringRunBox"));
    QPushButton* keepOn = box.addButton(QStringLiteral("Seguir"), QMessageBox::RejectRole);
    QPushButton* stop = box.addButton(QStringLiteral("Cancelar y salir"), QMessageBox::DestructiveRole);
    keepOn->setObjectName(QStringLiteral("seguir"));
    stop->setObjectName(QStringLiteral("cancelarYSalir"));
    box.setDefaultButton(keepOn);
    box.setEscapeButton(keepOn);  // a second stray Esc keeps the run too
    box.exec();
    return box.clickedButton() == stop;
}

void TForm2::closeEvent(QCloseEvent* event)
{
    // A stray Esc or click must not throw a long run away: closing while a
    // backup or a copy works asks first (not when the session ends, which
    // asks nothing).
    const bool working = isBackupRunning() || m_copyRunner;
    if (working && !m_closeAfterRun && !SessionEnd::ending() && !confirmCloseDuringRun()) {
        event->ignore();
        return;
    }
    // Closing the window always calls the sequence off: no copy or power-off follows.
    if (m_sequence != Sequence::Idle)
        m_stopSequence = true;
    if (m_countdown && m_sequence == Sequence::Countdown) {
        // Closing the window calls the power-off off.
        m_countdown->reject();
    }
    if (m_copyRunner) {
        // The copy stops at the next file, leaving every file whole; the
        // window closes when it has.
        m_closeAfterRun = true;
        m_copyRunner->cancel();
        event->ignore();
        return;
    }
    if (isBackupRunning()) {
        // The run stops first, keeping the archive it was writing as it was;
        // the window closes when it has.
        m_closeAfterRun = true;
        cancelBackup();
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TForm2::FormClose()
{
    // When the desktop session ends the program ends at once, without the
    // closing window.
    if (SessionEnd::ending())
        return;
    // The closing window lives only while it is shown: owned by the
    // application (no parent window), shown modally while this window stays
    // on the screen blocked, then hidden and freed.
    auto closing = std::make_unique<TForm1>();
    Form1 = closing.get();
    closing->setWindowTitle(AppInfo::closingTitle());
    closing->placeCentred(this);
    if (onClosingWindow)
        onClosingWindow(*closing);
    closing->exec();
    closing->hide();
    Form1 = nullptr;
}

void TForm2::FormKeyPress(QKeyEvent* Key)
{
    if (Key->key() == Qt::Key_Escape)
        close();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        // Only keys meant for this window, each once: a key goes to the
        // focused widget and, if not taken, on to its parents.
        auto* widget = qobject_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        if (widget && widget->window() == this && widget == (focus ? focus : this))
            FormKeyPress(static_cast<QKeyEvent*>(event));
    } else if (watched == DirectoryListBox1 && event->type() == QEvent::KeyRelease) {
        DirectoryListBox1KeyUp();
    } else if (watched == DirectoryListBox1->viewport() && event->type() == QEvent::MouseMove) {
        DirectoryListBox1MouseMove();
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------- settings files

void TForm2::saveEdit(const DirectoryEdit* edit, const QString& fileName)
{
    guarded([&] {
        const QString path = settingsPath(fileName);
        Memo1.setText(edit->text());
        // Written only when what the file says changes: every start loads
        // the files into their edits, and a program folder that may not be
        // written (a system-wide install, a read-only share) must not greet
        // each start with failures.
        if (TextFile::holdsPath(path, Memo1.text()))
            return;
        Memo1.saveToFile(path);
    });
}

void TForm2::DirectoryEdit1Change() { saveEdit(DirectoryEdit1, kBackupFolderFile); }
void TForm2::DirectoryCopia1Change() { saveEdit(DirectoryCopia1, kMirror1File); }
void TForm2::DirectoryCopia2Change() { saveEdit(DirectoryCopia2, kMirror2File); }

void TForm2::saveFolderList()
{
    TextFile::saveLines(ListaARespaldar->entries(), settingsPath(kFolderListFile), m_listEncoding);
}

// ------------------------------------------------------ folder list editing

void TForm2::DriveComboBox1Change()
{
    guarded([this] { DirectoryListBox1->setDrive(DriveComboBox1->drive()); });
}

void TForm2::updateAddCaption()
{
    const QListWidgetItem* selected = DirectoryListBox1->item(DirectoryListBox1->currentRow());
    ButtonAgregar->setText(QStringLiteral("agregar directorio\r") + (selected ? selected->text() : QString()));
    ButtonAgregar->repaint();
}

void TForm2::DirectoryListBox1Change() { updateAddCaption(); }
void TForm2::DirectoryListBox1KeyUp() { updateAddCaption(); }
void TForm2::DirectoryListBox1MouseMove() { updateAddCaption(); }

void TForm2::ButtonAgregarClick()
{
    guarded([this] {
        const int index = DirectoryListBox1->currentRow();
        if (index < 0)
            return;
        const QString folder = DirectoryListBox1->itemPath(index);
        // The folder list file holds one folder per line.
        if (folder.contains(u'\n') || folder.contains(u'\r'))
            throw AppError(QStringLiteral("No se puede agregar la carpeta \"%1\": su nombre contiene un salto de "
                                          "línea y no se puede guardar en la lista de carpetas")
                               .arg(QString(folder).replace(u'\n', u' ').replace(u'\r', u' ')));
        ListaARespaldar->addSorted(folder);
        saveFolderList();
    });
}

bool TForm2::confirmRemoval()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Confirm"),
                    QStringLiteral("CONFIRMA eliminar carpeta del listado a respaldar"), QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("confirmBox"));
    // One role for both keeps them in this order, "No" left of "OK", whatever
    // order the desktop's button layout would give a yes and a no.
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::ActionRole);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::ActionRole);
    no->setObjectName(QStringLiteral("no"));
    ok->setObjectName(QStringLiteral("ok"));
    box.setDefaultButton(ok);
    box.setEscapeButton(no);  // Esc and the close box cancel
    box.exec();
    return box.clickedButton() == ok;
}

void TForm2::ButtondelcarpetaClick()
{
    guarded([this] {
        if (ListaARespaldar->itemIndex() < 0)
            return;
        if (!confirmRemoval())
            return;
        const int index = ListaARespaldar->itemIndex();
        if (index < 0)
            return;
        delete ListaARespaldar->takeItem(index);
        ListaARespaldar->selectNone();
        saveFolderList();
    });
}

// ------------------------------------------------------------------- work

void TForm2::ButtonBUClick()
{
    guarded([this] { startBackup(); });
}

bool TForm2::isBackupRunning() const { return m_job && m_job->isRunning(); }

void TForm2::cancelBackup()
{
    if (isBackupRunning()) {
        m_job->cancel();
        Labelavance->setText(QStringLiteral("cancelando…"));
    }
}

void TForm2::enableStarters(bool enabled)
{
    for (QWidget* button :
         {static_cast<QWidget*>(ButtonBU), static_cast<QWidget*>(Buttonall), static_cast<QWidget*>(ButtonCopiarlos)})
        button->setEnabled(enabled);
}

void TForm2::setWorking(bool working)
{
    enableStarters(!working);
    ButtonAgregar->setEnabled(!working);
    Buttondelcarpeta->setEnabled(!working);
    ButtonCancelar->setVisible(working);
}

void TForm2::showFileCount()
{
    Labelcantidad->setText(QStringLiteral("cantidad de archivos ") + QString::number(fileList()->rowCount()));
}

void TForm2::startBackup()
{
    if (isBackupRunning())
        return;
    Panelprogressbar->show();
    pb->show();
    const int total = ListaARespaldar->count();
    pb->setRange(0, total);
    pb->setCaption(QString());
    Labelavance->clear();

    // The chosen entries are taken now: the list may change while the run goes on.
    std::vector<salvenda::backup::BackupEntry> entries;
    for (int i = 0; i < total; ++i) {
        if (ListaARespaldar->isChecked(i))
            entries.push_back({i, ListaARespaldar->item(i)->text().toStdString()});
    }
    m_runBackupFolder = DirectoryEdit1->text();
    if (entries.empty()) {
        m_lastReport = std::make_unique<salvenda::backup::RunReport>();
        m_lastReport->listSize = total;
        endBackupDisplay(true);
        emit backupFinished();
        return;
    }

    setWorking(true);
    m_job = std::make_unique<BackupJob>();
    connect(m_job.get(), &BackupJob::entryStarted, this, &TForm2::onEntryStarted);
    connect(m_job.get(), &BackupJob::measured, this, &TForm2::onMeasured);
    connect(m_job.get(), &BackupJob::filesListed, this,
            [this](std::shared_ptr<std::vector<salvenda::backup::FileBatch>> batches) {
                fileList()->append(std::move(*batches));
                showFileCount();
            });
    connect(m_job.get(), &BackupJob::packing, this, &TForm2::onPacking);
    connect(m_job.get(), &BackupJob::finished, this, &TForm2::onBackupFinished);
    m_job->start(std::move(entries), total, m_runBackupFolder, m_packer,
                 {DirectoryCopia1->text(), DirectoryCopia2->text()});
}

void TForm2::onEntryStarted(int index, const QString& folder)
{
    // Text and position change together, so the bar never shows one
    // entry's position with another's text.
    pb->setCaption(QStringLiteral("%1 de %2").arg(index + 1).arg(pb->maximum()));
    pb->setValue(index + 1);
    pb->repaint();
    ListaARespaldar->setCurrentRow(index);
    xxx1 = folder;
    quedirectorio->setText(folder);
    Labelavance->setText(QStringLiteral("midiendo y listando la carpeta…"));
    m_entryClock.start();
}

void TForm2::onMeasured(double megas)
{
    Labellosmegas->setText(QString::fromStdString(salvenda::backup::textoMegas(megas)));
    if (const auto giga = salvenda::backup::textoGigas(megas))
        Labellosmegas->setText(QString::fromStdString(*giga));
    m_entryClock.start();
}

void TForm2::onPacking(quint64 done, quint64 total, const QString& file)
{
    if (m_job && m_job->isCancelRequested())
        return;
    constexpr double kMiB = 1048576.0;
    QString text = QStringLiteral("%1 de %2 MB").arg(qRound64(done / kMiB)).arg(qRound64(total / kMiB));
    const qint64 elapsed = m_entryClock.elapsed();
    if (done > 0 && total > done && elapsed > 1000) {
        const qint64 left = qint64(double(total - done) * double(elapsed) / double(done) / 1000.0);
        text += QStringLiteral(" · quedan %1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    if (!file.isEmpty()) {
        const QString name = QFileInfo(file).fileName();
        text += QStringLiteral(" · ") + Labelavance->fontMetrics().elidedText(name, Qt::ElideMiddle, 120);
    }
    Labelavance->setText(text);
}

void TForm2::endBackupDisplay(bool normalEnd)
{
    pb->hide();
    if (normalEnd)
        Panel6->hide();
}

void TForm2::saveRunReport(const QString& text)
{
    guarded([&] {
        TextFile::writeBytes(settingsPath(BackupSummary::reportFileName()), TextFile::encode(text, TextEncoding::Utf8));
    });
}

void TForm2::onBackupFinished()
{
    m_lastReport = std::make_unique<salvenda::backup::RunReport>(m_job->report());
    m_job.release()->deleteLater();  // its signal is being delivered right now
    setWorking(false);
    const salvenda::backup::RunReport& report = *m_lastReport;
    endBackupDisplay(!report.cancelled && !report.backupFolderLost
                     && report.backupFolderProblem == salvenda::backup::BackupFolderProblem::None);
    Labelavance->setText(report.cancelled          ? QStringLiteral("respaldo cancelado")
                         : report.backupFolderLost ? QStringLiteral("respaldo detenido")
                                                   : QStringLiteral("respaldo terminado"));

    QString folderProblem = BackupSummary::backupFolderMessage(report, m_runBackupFolder);
    if (folderProblem.isEmpty())
        folderProblem = BackupSummary::lostFolderMessage(report, m_runBackupFolder);
    const QString text = BackupSummary::fullText(report, m_runBackupFolder, QDateTime::currentDateTime());
    saveRunReport(text);
    if (!folderProblem.isEmpty()) {
        reportError(folderProblem);
    } else if (!m_closeAfterRun && m_showSummary) {
        const bool problems = report.failedCount() > 0 || report.issueCount() > 0 || report.cancelled;
        const QString headline = BackupSummary::headline(report);
        if (m_summarySink) {
            m_summarySink(headline, text, problems);
        } else {
            QMessageBox box(problems ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("Respaldo"),
                            headline, QMessageBox::Ok, this);
            box.setInformativeText(
                QStringLiteral("El informe queda en %1").arg(settingsPath(BackupSummary::reportFileName())));
            box.setDetailedText(text);
            box.exec();
        }
    }
    emit backupFinished();
    if (m_closeAfterRun) {
        m_closeAfterRun = false;
        close();
    }
}

void TForm2::ButtonCopiarlosClick()
{
    // The three folder texts as they stand at the click; each mirror is
    // copied or refused on its own, and the summary tells which.
    guarded([&] { runMirrorCopy(true); });
}

std::vector<salvenda::backup::MirrorOutcome> TForm2::runMirrorCopy(bool summary)
{
    const QString backup = DirectoryEdit1->text();
    const QStringList mirrors = {DirectoryCopia1->text(), DirectoryCopia2->text()};
    enableStarters(false);
    std::vector<salvenda::backup::MirrorOutcome> outcomes;
    {
        MirrorCopyRunner runner(backup, mirrors, this);
        m_copyRunner = &runner;
        outcomes = runner.exec();
        m_copyRunner = nullptr;
    }
    if (summary && !m_closeAfterRun)
        MirrorCopyRunner::showSummary(this, outcomes, backup);
    if (m_sequence == Sequence::Idle) {
        enableStarters(true);
        if (m_closeAfterRun) {
            // The window was closed during the copy; it closes now that the copy has stopped.
            m_closeAfterRun = false;
            close();
        }
    }
    return outcomes;
}

// ------------------------------------------------ backup, copy and power off

void TForm2::setPowerOff(std::shared_ptr<salvenda::platform::PowerOff> powerOff) { m_powerOff = std::move(powerOff); }

void TForm2::ButtonallClick()
{
    guarded([this] {
        if (m_sequence != Sequence::Idle || isBackupRunning() || m_copyRunner)
            return;
        // Nothing is asked: the user may be gone until the computer is off.
        m_sequence = Sequence::Backup;
        m_stopSequence = false;
        m_showSummary = false;
        // Queued: the copy starts once the run's own handlers have returned.
        connect(this, &TForm2::backupFinished, this, &TForm2::sequenceAfterBackup,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        startBackup();
    });
}

void TForm2::sequenceAfterBackup()
{
    m_showSummary = true;
    const salvenda::backup::RunReport* report = lastBackupReport();
    if (m_stopSequence || m_closeAfterRun || !report || report->cancelled) {
        // Stopped by the user, or by closing the window: no copy, no power-off.
        endSequence(false, false);
        return;
    }
    if (report->backupFolderProblem != salvenda::backup::BackupFolderProblem::None || report->backupFolderLost) {
        // Nothing could be packed, or the backup folder went away during the
        // run: the error has been shown and the computer stays on.
        endSequence(false, false);
        return;
    }

    m_sequence = Sequence::Copy;
    const std::vector<salvenda::backup::MirrorOutcome> outcomes = runMirrorCopy(false);
    if (m_stopSequence && !m_closeAfterRun) {
        endSequence(false, false);
        return;
    }
    if (m_closeAfterRun) {
        endSequence(false, false);
        m_closeAfterRun = false;
        close();
        return;
    }
    const bool copyCancelled = std::any_of(outcomes.begin(), outcomes.end(),
                                           [](const salvenda::backup::MirrorOutcome& o) { return o.result.cancelled; });
    const auto busy = std::find_if(outcomes.begin(), outcomes.end(), [](const salvenda::backup::MirrorOutcome& o) {
        return o.result.refusal == salvenda::backup::MirrorRefusal::RunInProgress;
    });
    if (busy != outcomes.end()) {
        // Another run works in the backup folder: powering off would cut it
        // short. Told, and the computer stays on.
        reportError(BackupSummary::runInProgressMessage(busy->result.runHolder, busy->result.runLockFile));
        endSequence(false, false);
        return;
    }

    // The account of the whole unattended run stays in the program folder;
    // problems are also told at the next start.
    const QString backup = DirectoryEdit1->text();
    QString account = BackupSummary::fullText(*report, m_runBackupFolder, QDateTime::currentDateTime());
    account += QStringLiteral("\nCopia en las carpetas espejo:\n") + MirrorCopyTexts::summary(outcomes, backup) + u'\n';
    saveRunReport(account);
    const bool problems =
        report->failedCount() > 0 || report->issueCount() > 0 || !MirrorCopyTexts::allCopied(outcomes);
    if (problems) {
        guarded([&] {
            const QString notice = BackupSummary::headline(*report)
                                   + (MirrorCopyTexts::allCopied(outcomes)
                                          ? QString()
                                          : QStringLiteral(" La copia en las carpetas espejo no se completó."));
            TextFile::writeBytes(settingsPath(unattendedNoticeFileName()),
                                 TextFile::encode(notice, TextEncoding::Utf8));
        });
    }
    if (copyCancelled) {
        // The user stopped the copy: someone is there, and the computer stays on.
        endSequence(false, false);
        return;
    }

    // The wait counts from the end of the copy.
    m_sequence = Sequence::Countdown;
    m_countdown = std::make_unique<PowerOffCountdown>(m_powerOffWaitMs, this);
    if (problems)
        m_countdown->setMessage(
            QStringLiteral(
                "El respaldo y la copia terminaron con problemas\n(están en %1).\nLa computadora se apagará en:")
                .arg(BackupSummary::reportFileName()));
    connect(m_countdown.get(), &PowerOffCountdown::elapsed, this, &TForm2::sequencePowerOff);
    connect(m_countdown.get(), &PowerOffCountdown::cancelled, this, [this] { endSequence(false, false); });
    enableStarters(false);
    m_countdown->start();
}

void TForm2::sequencePowerOff()
{
    m_sequence = Sequence::PowerOff;
    if (!m_powerOff)
        m_powerOff = std::make_shared<salvenda::platform::SystemPowerOff>();
    // The system may take its time to answer (its rules may ask the user for
    // a password), so the request waits on a thread of its own and the
    // window keeps answering.
    m_powerOffThread = std::thread([this, powerOff = m_powerOff] {
        std::string detail;
        const bool accepted =
            salvenda::backup::ShutDownWindows(salvenda::backup::kShutdownPowerOff, *powerOff, &detail);
        QMetaObject::invokeMethod(
            this, [this, accepted, detail] { powerOffAnswered(accepted, QString::fromStdString(detail)); },
            Qt::QueuedConnection);
    });
}

void TForm2::powerOffAnswered(bool accepted, const QString& detail)
{
    if (m_powerOffThread.joinable())
        m_powerOffThread.join();
    if (!accepted) {
        // Told, not dropped: the user finds the computer still on and knows why.
        QString message = QStringLiteral("El sistema no aceptó apagar la computadora");
        if (!detail.isEmpty())
            message += QStringLiteral(": ") + detail;
        reportError(message);
    }
    endSequence(true, accepted);
}

void TForm2::endSequence(bool powerOffAsked, bool poweredOff)
{
    m_sequence = Sequence::Idle;
    m_stopSequence = false;
    m_showSummary = true;
    if (m_countdown) {
        m_countdown->hide();
        m_countdown.release()->deleteLater();  // it may be the sender
    }
    if (!isBackupRunning())
        enableStarters(true);
    emit sequenceFinished(powerOffAsked, poweredOff);
}

void TForm2::showUnattendedNotice()
{
    const QString marker = settingsPath(unattendedNoticeFileName());
    if (RaizExe.isNull() || !ExisteArchivo(marker))
        return;
    guarded([&] {
        TextBuffer notice;
        notice.loadFromFile(marker);
        QFile::remove(marker);  // told once
        const QString headline =
            QStringLiteral("El último respaldo desatendido (respaldo, copia y apagado) tuvo problemas.");
        const QString text =
            notice.text()
            + QStringLiteral("\n\nEl informe completo está en %1").arg(settingsPath(BackupSummary::reportFileName()));
        if (m_summarySink) {
            m_summarySink(headline, text, true);
        } else {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Respaldo"), headline, QMessageBox::Ok, this);
            box.setInformativeText(text);
            box.exec();
        }
    });
}

void TForm2::cxButtonwinrarClick()
{
    guarded([this] {
        QString why;
        const QString page = AppInfo::archiverDownloadPage();
        const bool started = m_shellOpen ? m_shellOpen(page, &why) : ShellOpener::open(page, {}, &why);
        if (!started)
            throw AppError(QStringLiteral("No se pudo abrir la página de descarga %1: %2").arg(page, why));
    });
}

// -------------------------------------------------------------- file list

FileListModel* TForm2::fileList() const { return static_cast<FileListModel*>(ListBox1->model()); }

void TForm2::LeerDirectorio(const QString& path)
{
    std::vector<salvenda::backup::FileBatch> batches;
    try {
        salvenda::backup::listFiles(path.toStdString(), [&batches](salvenda::backup::FileBatch&& batch) {
            batches.push_back(std::move(batch));
        });
    } catch (const salvenda::backup::PathError& error) {
        throw AppError(QString::fromStdString(error.what()));
    }
    fileList()->append(std::move(batches));
    showFileCount();
    Labelcantidad->repaint();
}
