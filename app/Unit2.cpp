#include "Unit2.h"
#include "windowplacement.h"

#include "appearance.h"
#include "apperror.h"
#include "appinfo.h"
#include "errordisplay.h"
#include "filelistmodel.h"
#include "mirrorcopydialog.h"
#include "mirrorcopysummary.h"
#include "pathtext.h"
#include "rundriver.h"
#include "poweroffcountdown.h"
#include "pictures.h"
#include "shellopener.h"
#include "sessionend.h"
#include "Unitclose.h"

#include "frontend/backupsummary.h"
#include "frontend/mirrorcopytexts.h"
#include "frontend/runrecorder.h"
#include "frontend/sequenceaccount.h"

#include "backup/shutdown.h"
#include "backup/sizetext.h"
#include "platform/poweroff.h"
#include "platform/programfolder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <memory>

using salvenda::frontend::SettingsFiles;
namespace summary = salvenda::frontend::backupsummary;
namespace mirrortexts = salvenda::frontend::mirrorcopytexts;

bool ExisteArchivo(const QString& CualArchivo) { return salvenda::frontend::isRegularFile(toUtf8Path(CualArchivo)); }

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

    // Access keys (Alt and the underlined letter) that leave the focus where
    // it is: agregar, eliminar, hacer backup, copiar, and the "p" of apagar.
    ButtonAgregar->setAccessKey(0);
    Buttondelcarpeta->setAccessKey(0);
    ButtonBU->setAccessKey(0);
    ButtonCopiarlos->setAccessKey(0);
    Buttonall->setAccessKey(int(Buttonall->text().indexOf(QStringLiteral("apagar"))) + 1);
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
    // The run ends first (cancelled and waited for): it uses the recorder
    // and the power-off, which go with the window.
    m_run.reset();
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
    // The frame's extent is known once the window is shown; before that the
    // desktop's usual title bar and borders are assumed.
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(16, 39);
    const WindowPlacement::Placement placement = WindowPlacement::place(
        QSize(907, 579), minimumSizeHint().expandedTo(minimumSize()), frame, where->availableGeometry());
    resize(placement.size);
    move(placement.position);
}

QString TForm2::settingsPath(const QString& fileName) const
{
    return fromUtf8Path(settingsFiles().path(toUtf8Path(fileName)));
}

SettingsFiles TForm2::settingsFiles() const { return m_settings ? *m_settings : SettingsFiles(toUtf8Path(RaizExe)); }

QString TForm2::unattendedNoticeFileName() { return fromUtf8Path(std::string(SettingsFiles::kNotice)); }

QString TForm2::reportFileName() { return fromUtf8Path(std::string(SettingsFiles::kReport)); }

void TForm2::guarded(const std::function<void()>& body)
{
    try {
        body();
    } catch (const AppError& error) {
        reportError(error.message());
    } catch (const salvenda::frontend::FileError& error) {
        reportError(fileFailure(error).message());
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
        const QString program =
            m_executablePath.isEmpty() ? fromUtf8Path(salvenda::platform::executablePath()) : m_executablePath;
        RaizExe = fromUtf8Path(salvenda::platform::folderOfFile(toUtf8Path(program)));
        m_settings = SettingsFiles::ofProgram(toUtf8Path(RaizExe));
        try {
            m_settings->makeFolder();  // the user's folder, when it is the one
        } catch (const salvenda::frontend::FileError& error) {
            // Told, and the files the program folder holds are still read.
            reportError(fileFailure(error).message());
        }

        ButtonAgregar->setText(QStringLiteral("agregar directorio\r") + DirectoryListBox1->directory());

        if (const auto list = settingsFiles().loadFolderList()) {
            QStringList entries;
            for (const std::string& entry : list->entries)
                entries << fromUtf8Path(entry);
            ListaARespaldar->setEntries(entries);
            m_listEncoding = list->encoding;
        }
        ListaARespaldar->checkAll();

        loadEdit(DirectoryEdit1, SettingsFiles::kBackupFolder);
        loadEdit(DirectoryCopia1, SettingsFiles::kMirror1);
        loadEdit(DirectoryCopia2, SettingsFiles::kMirror2);
    });
}

void TForm2::loadEdit(DirectoryEdit* edit, std::string_view fileName)
{
    // A text that differs from the edit's raises its change, which finds the
    // file saying that text already and leaves it as it is.
    if (const auto path = settingsFiles().loadPath(fileName, Memo1.rules()))
        edit->setText(fromUtf8Path(*path));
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
    const bool working = isRunning() && (m_stage == Stage::Backup || m_stage == Stage::Copy);
    if (working && !m_closeAfterRun && !SessionEnd::ending() && !confirmCloseDuringRun()) {
        event->ignore();
        return;
    }
    if (working) {
        // The run stops first, keeping every archive and mirror file whole;
        // the window closes when it has. No copy or power-off follows.
        m_closeAfterRun = true;
        m_run->cancel();
        Labelavance->setText(QStringLiteral("cancelando…"));
        event->ignore();
        return;
    }
    if (isRunning() && m_stage == Stage::Countdown) {
        // Closing the window calls the power-off off.
        m_run->finishNow();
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

void TForm2::saveEdit(const DirectoryEdit* edit, std::string_view fileName)
{
    // Written through Memo1, only when what the file says changes.
    guarded([&] { settingsFiles().savePath(fileName, toUtf8Path(edit->text()), Memo1.rules()); });
}

void TForm2::DirectoryEdit1Change() { saveEdit(DirectoryEdit1, SettingsFiles::kBackupFolder); }
void TForm2::DirectoryCopia1Change() { saveEdit(DirectoryCopia1, SettingsFiles::kMirror1); }
void TForm2::DirectoryCopia2Change() { saveEdit(DirectoryCopia2, SettingsFiles::kMirror2); }

void TForm2::saveFolderList()
{
    std::vector<std::string> entries;
    for (const QString& entry : ListaARespaldar->entries())
        entries.push_back(toUtf8Path(entry));
    try {
        settingsFiles().saveFolderList(entries, m_listEncoding);
    } catch (const salvenda::frontend::FileError& error) {
        throw fileFailure(error);
    }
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
//
// The three buttons start one run each of the engine's run job; the window
// only shows what the run tells. Every decision between the steps (whether
// the copy follows the backup, whether the computer is powered off, what is
// kept in the report and the notice) is the run's.

void TForm2::ButtonBUClick()
{
    // Shift held at the click: every folder is packed again, changed or not.
    const bool full = QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    guarded([this, full] { startRun(salvenda::backup::RunKind::Backup, full); });
}

void TForm2::ButtonCopiarlosClick()
{
    // The three folder texts as they stand at the click; each mirror is
    // copied or refused on its own, and the summary tells which.
    guarded([this] { startRun(salvenda::backup::RunKind::Copy); });
}

void TForm2::ButtonallClick()
{
    // Nothing is asked: the user may be gone until the computer is off.
    guarded([this] { startRun(salvenda::backup::RunKind::BackupCopyPowerOff); });
}

bool TForm2::isRunning() const { return m_run && m_run->isRunning(); }

bool TForm2::isBackupRunning() const { return isRunning() && m_stage == Stage::Backup; }

bool TForm2::isSequenceRunning() const
{
    return isRunning() && m_run->kind() == salvenda::backup::RunKind::BackupCopyPowerOff;
}

void TForm2::cancelBackup()
{
    if (isBackupRunning()) {
        m_run->cancel();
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

void TForm2::setPowerOff(std::shared_ptr<salvenda::platform::PowerOff> powerOff) { m_powerOff = std::move(powerOff); }

void TForm2::startRun(salvenda::backup::RunKind kind, bool full)
{
    using salvenda::backup::RunKind;
    if (isRunning())
        return;
    salvenda::backup::RunSettings settings;
    settings.kind = kind;
    settings.backupFolder = toUtf8Path(DirectoryEdit1->text());
    settings.mirrors = {toUtf8Path(DirectoryCopia1->text()), toUtf8Path(DirectoryCopia2->text())};
    settings.powerOffWait = std::chrono::milliseconds(m_powerOffWaitMs);
    // The user may be gone until the computer is off.
    settings.unattended = kind == RunKind::BackupCopyPowerOff;
    settings.full = full;
    m_runBackupFolder = DirectoryEdit1->text();

    if (kind != RunKind::Copy) {
        Panelprogressbar->show();
        pb->show();
        const int total = ListaARespaldar->count();
        pb->setRange(0, total);
        pb->setCaption(QString());
        Labelavance->clear();
        m_timeLeft = {};
        // The chosen entries are taken now: the list may change while the run goes on.
        for (int i = 0; i < total; ++i) {
            if (ListaARespaldar->isChecked(i))
                settings.entries.push_back({i, toUtf8Path(ListaARespaldar->item(i)->text())});
        }
        settings.listSize = total;
    }

    if (kind == RunKind::BackupCopyPowerOff && !m_powerOff)
        m_powerOff = std::make_shared<salvenda::platform::SystemPowerOff>();
    m_recorder = std::make_unique<salvenda::frontend::SettingsRunRecorder>(settingsFiles());
    salvenda::backup::RunSeams seams;
    seams.packer = m_packer;
    seams.powerOff = m_powerOff.get();
    seams.recorder = m_recorder.get();

    m_stage = kind == RunKind::Copy ? Stage::Copy : Stage::Backup;
    if (kind == RunKind::Copy)
        enableStarters(false);
    else
        setWorking(true);
    m_run = std::make_unique<RunDriver>();
    connect(m_run.get(), &RunDriver::entryStarted, this, &TForm2::onEntryStarted);
    connect(m_run.get(), &RunDriver::measured, this, &TForm2::onMeasured);
    connect(m_run.get(), &RunDriver::filesListed, this,
            [this](std::shared_ptr<std::vector<salvenda::backup::FileBatch>> batches) {
                fileList()->append(std::move(*batches));
                showFileCount();
            });
    connect(m_run.get(), &RunDriver::packing, this, &TForm2::onPacking);
    connect(m_run.get(), &RunDriver::entryUnchanged, this, &TForm2::onEntryUnchanged);
    connect(m_run.get(), &RunDriver::backupFinished, this, &TForm2::onBackupFinished);
    connect(m_run.get(), &RunDriver::copyStarted, this, &TForm2::onCopyStarted);
    connect(m_run.get(), &RunDriver::copyProgress, this, &TForm2::onCopyProgress);
    connect(m_run.get(), &RunDriver::copyFinished, this, &TForm2::onCopyFinished);
    connect(m_run.get(), &RunDriver::countdownStarted, this, &TForm2::onCountdownStarted);
    connect(m_run.get(), &RunDriver::countdownTick, this, [this](qint64 left) {
        if (m_countdown)
            m_countdown->setRemaining(left);
    });
    connect(m_run.get(), &RunDriver::powerOffAsked, this, [this] {
        m_stage = Stage::PowerOff;
        if (m_countdown)
            m_countdown->hide();
    });
    connect(m_run.get(), &RunDriver::finished, this, &TForm2::onRunFinished);
    m_run->start(std::move(settings), std::move(seams));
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
    quedirectorio->setText(shownPath(folder));
    Labelavance->setText(QStringLiteral("midiendo y listando la carpeta…"));
}

void TForm2::onMeasured(double megas)
{
    Labellosmegas->setText(fromUtf8Text(salvenda::backup::textoMegas(megas)));
    if (const auto giga = salvenda::backup::textoGigas(megas))
        Labellosmegas->setText(fromUtf8Text(*giga));
}

void TForm2::onPacking(quint64 done, quint64 total, const QString& file, const salvenda::backup::RunBytes& run)
{
    if (m_run && m_run->isCancelRequested())
        return;
    constexpr double kMiB = 1048576.0;
    // The megabytes are the folder's; the time left is the whole run's.
    QString text = QStringLiteral("%1 de %2 MB").arg(qRound64(done / kMiB)).arg(qRound64(total / kMiB));
    const auto left =
        m_timeLeft.shown(salvenda::frontend::TimeLeft::Clock::now(), salvenda::frontend::rawSecondsLeft(run));
    if (left)
        text += fromUtf8Text(salvenda::frontend::timeLeftText(*left));
    if (!file.isEmpty()) {
        const QString name = shownPath(QFileInfo(file).fileName());
        text += QStringLiteral(" · ") + Labelavance->fontMetrics().elidedText(name, Qt::ElideMiddle, 120);
    }
    Labelavance->setText(text);
}

void TForm2::onEntryUnchanged()
{
    // Shown until the next folder starts.
    Labelavance->setText(QStringLiteral("sin cambios: se conserva su archivo"));
}

void TForm2::endBackupDisplay(bool normalEnd)
{
    pb->hide();
    if (normalEnd)
        Panel6->hide();
}

void TForm2::onBackupFinished(const salvenda::backup::RunReport& report)
{
    m_lastReport = std::make_unique<salvenda::backup::RunReport>(report);
    endBackupDisplay(!report.cancelled && !report.backupFolderLost
                     && report.backupFolderProblem == salvenda::backup::BackupFolderProblem::None);
    Labelavance->setText(report.cancelled          ? QStringLiteral("respaldo cancelado")
                         : report.backupFolderLost ? QStringLiteral("respaldo detenido")
                                                   : QStringLiteral("respaldo terminado"));
    const std::string backupFolder = toUtf8Path(m_runBackupFolder);
    std::string folderProblem = summary::backupFolderMessage(report, backupFolder);
    if (folderProblem.empty())
        folderProblem = summary::lostFolderMessage(report, backupFolder);
    if (!folderProblem.empty())
        reportError(fromUtf8Text(folderProblem));
    if (m_run && m_run->kind() == salvenda::backup::RunKind::BackupCopyPowerOff) {
        // The sequence goes on (or ends) as the run decides.
        ButtonCancelar->setVisible(false);
        emit backupFinished();
    }
}

void TForm2::showBackupSummary(const salvenda::backup::RunReport& report)
{
    if (report.backupFolderProblem != salvenda::backup::BackupFolderProblem::None || report.backupFolderLost
        || report.entries.empty())
        return;  // told as an error already, or nothing was chosen
    const QString text =
        fromUtf8Text(summary::fullText(report, toUtf8Path(m_runBackupFolder), std::chrono::system_clock::now()));
    const bool problems = report.failedCount() > 0 || report.issueCount() > 0 || report.cancelled;
    const QString headline = fromUtf8Text(summary::headline(report));
    if (m_summarySink) {
        m_summarySink(headline, text, problems);
        return;
    }
    QMessageBox box(problems ? QMessageBox::Warning : QMessageBox::Information, QStringLiteral("Respaldo"), headline,
                    QMessageBox::Ok, this);
    box.setInformativeText(QStringLiteral("El informe queda en %1").arg(settingsPath(reportFileName())));
    box.setDetailedText(text);
    box.exec();
}

void TForm2::onCopyStarted()
{
    m_stage = Stage::Copy;
    ButtonCancelar->setVisible(false);
    m_copyDialog = std::make_unique<MirrorCopyDialog>(this);
    m_copyDialog->setWindowFlag(Qt::Dialog);
    connect(m_copyDialog.get(), &MirrorCopyDialog::cancelRequested, this, [this] {
        if (m_run)
            m_run->cancel();
        if (m_copyDialog)
            m_copyDialog->showCancelling();
    });
    m_copyDialog->show();
}

void TForm2::onCopyProgress(const salvenda::backup::MirrorJobProgress& progress, int problems)
{
    if (!m_copyDialog)
        return;
    m_copyDialog->showProgress(progress);
    m_copyDialog->showProblemCount(problems);
}

void TForm2::onCopyFinished()
{
    if (m_copyDialog) {
        m_copyDialog->hide();
        m_copyDialog.release()->deleteLater();  // it may be the sender of a cancel being served
    }
}

void TForm2::onCountdownStarted(qint64 waitMs, bool problems)
{
    m_stage = Stage::Countdown;
    m_countdown = std::make_unique<PowerOffCountdown>(waitMs, this);
    if (problems)
        m_countdown->setMessage(
            QStringLiteral(
                "El respaldo y la copia terminaron con problemas\n(están en %1).\nLa computadora se apagará en:")
                .arg(reportFileName()));
    connect(m_countdown.get(), &PowerOffCountdown::cancelled, this, [this] {
        if (m_run)
            m_run->cancel();
    });
    m_countdown->start();
}

void TForm2::onRunFinished(const salvenda::backup::RunOutcome& outcome)
{
    using salvenda::backup::RunEnd;
    using salvenda::backup::RunKind;
    m_run.release()->deleteLater();  // its signal is being delivered right now
    m_stage = Stage::Idle;
    if (m_countdown) {
        m_countdown->hide();
        m_countdown.release()->deleteLater();  // it may be the sender
    }
    for (const std::string& failure : outcome.recordFailures)
        reportError(QString::fromStdString(failure));

    switch (outcome.kind) {
    case RunKind::Backup:
        setWorking(false);
        if (outcome.backup && !m_closeAfterRun)
            showBackupSummary(*outcome.backup);
        emit backupFinished();
        break;
    case RunKind::Copy:
        // The starters stay disabled until the account has been read.
        if (outcome.mirrors && !m_closeAfterRun)
            MirrorCopySummary::show(this, *outcome.mirrors, m_runBackupFolder);
        setWorking(false);
        break;
    case RunKind::BackupCopy:  // not offered by the window
    case RunKind::BackupCopyPowerOff:
        setWorking(false);
        if (outcome.end == RunEnd::CopyRefusedBusy && outcome.mirrors) {
            // Another run works in the backup folder: told, and the computer stays on.
            for (const salvenda::backup::MirrorOutcome& mirror : *outcome.mirrors) {
                if (mirror.result.refusal == salvenda::backup::MirrorRefusal::RunInProgress) {
                    reportError(fromUtf8Text(
                        summary::runInProgressMessage(mirror.result.runHolder, mirror.result.runLockFile)));
                    break;
                }
            }
        }
        if (outcome.end == RunEnd::PowerOffRefused) {
            // Told, not dropped: the user finds the computer still on and knows why.
            QString message = QStringLiteral("El sistema no aceptó apagar la computadora");
            if (!outcome.powerOffDetail.empty())
                message += QStringLiteral(": ") + QString::fromStdString(outcome.powerOffDetail);
            reportError(message);
        }
        emit sequenceFinished(outcome.powerOffAsked(), outcome.end == RunEnd::PoweredOff);
        break;
    }
    if (m_closeAfterRun) {
        // The window was closed during the run; it closes now that the run has stopped.
        m_closeAfterRun = false;
        close();
    }
}

void TForm2::showUnattendedNotice()
{
    if (RaizExe.isNull())
        return;
    guarded([&] {
        const SettingsFiles files = settingsFiles();
        const auto notice = files.takeNotice();  // told once
        if (!notice)
            return;
        const QString headline =
            QStringLiteral("El último respaldo desatendido (respaldo, copia y apagado) tuvo problemas.");
        const QString text = fromUtf8Text(notice->text)
                             + QStringLiteral("\n\nEl informe completo está en %1")
                                   .arg(fromUtf8Path(files.readPath(SettingsFiles::kReport)));
        if (m_summarySink) {
            m_summarySink(headline, text, true);
        } else {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Respaldo"), headline, QMessageBox::Ok, this);
            box.setInformativeText(text);
            box.exec();
        }
        // A notice that stays is told again at the next start; why it stays is told now.
        if (notice->notRemoved)
            reportError(fileFailure(*notice->notRemoved).message());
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
        salvenda::backup::listFiles(
            toUtf8Path(path), [&batches](salvenda::backup::FileBatch&& batch) { batches.push_back(std::move(batch)); });
    } catch (const salvenda::backup::PathError& error) {
        throw AppError(fromUtf8Text(error.what()));
    }
    fileList()->append(std::move(batches));
    showFileCount();
    Labelcantidad->repaint();
}
