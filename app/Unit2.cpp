#include "Unit2.h"
#include "windowplacement.h"

#include "appearance.h"
#include "apperror.h"
#include "appinfo.h"
#include "errordisplay.h"
#include "filelistmodel.h"
#include "optionsdialog.h"
#include "pathtext.h"
#include "pictures.h"
#include "restorewindow.h"
#include "runpresenter.h"
#include "shellopener.h"
#include "sessionend.h"
#include "Unitclose.h"
#include "verifywindow.h"

#include "backup/runjob.h"
#include "frontend/optionsfile.h"
#include "platform/programfolder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include <memory>

using salvenda::frontend::SettingsFiles;

bool ExisteArchivo(const QString& CualArchivo) { return salvenda::frontend::isRegularFile(toUtf8Path(CualArchivo)); }

TForm2::TForm2(QWidget* parent)
    : QWidget(parent)
    , m_runs(std::make_unique<RunPresenter>(*this))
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
    // The options open from the folder list's context menu, which leaves the
    // window's layout as it is.
    ListaARespaldar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListaARespaldar, &QWidget::customContextMenuRequested, this, &TForm2::ListaARespaldarContextMenu);
    auto* restoreKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    restoreKey->setObjectName(QStringLiteral("restoreShortcut"));
    connect(restoreKey, &QShortcut::activated, this, &TForm2::RestaurarClick);
    auto* verifyKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), this);
    verifyKey->setObjectName(QStringLiteral("verifyShortcut"));
    connect(verifyKey, &QShortcut::activated, this, &TForm2::VerificarClick);
    connect(ButtonAgregar, &FlatButton::clicked, this, &TForm2::ButtonAgregarClick);
    connect(Buttondelcarpeta, &FlatButton::clicked, this, &TForm2::ButtondelcarpetaClick);
    connect(ButtonBU, &FlatButton::clicked, this, &TForm2::ButtonBUClick);
    connect(ButtonCopiarlos, &FlatButton::clicked, this, &TForm2::ButtonCopiarlosClick);
    connect(Buttonall, &FlatButton::clicked, this, &TForm2::ButtonallClick);
    connect(cxButtonwinrar, &FlatButton::clicked, this, &TForm2::cxButtonwinrarClick);
    connect(ButtonCancelar, &QPushButton::clicked, this, &TForm2::cancelBackup);
    connect(m_runs.get(), &RunPresenter::backupFinished, this, &TForm2::backupFinished);
    connect(m_runs.get(), &RunPresenter::sequenceFinished, this, &TForm2::sequenceFinished);
}

TForm2::~TForm2()
{
    // The run ends first (cancelled and waited for), while the controls it
    // shows itself on are still there.
    m_runs.reset();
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
    tellOptionProblems();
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
    if (m_runs->isWorking() && !m_runs->closesAfterRun() && !SessionEnd::ending() && !confirmCloseDuringRun()) {
        event->ignore();
        return;
    }
    // The run stops first, keeping every archive and mirror file whole; the
    // window closes when it has. No copy or power-off follows.
    if (m_runs->stopAndCloseAfter()) {
        event->ignore();
        return;
    }
    // Closing the window calls the power-off off.
    m_runs->callOffCountdown();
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

// ---------------------------------------------------------------- options

void TForm2::tellOptionProblems()
{
    guarded([this] {
        const std::vector<salvenda::frontend::OptionProblem> problems =
            salvenda::frontend::optionProblems(salvenda::frontend::OptionsFile::load(settingsFiles()));
        QStringList lines;
        const std::string file = settingsFiles().readPath(SettingsFiles::kOptions);
        for (const auto& problem : problems)
            lines << fromUtf8Text(salvenda::frontend::optionProblemText(problem, file));
        if (!lines.isEmpty())
            reportError(lines.join(QStringLiteral(".\n")));
    });
}

void TForm2::ListaARespaldarContextMenu(const QPoint& position)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("folderListMenu"));
    QAction* restore = menu.addAction(QStringLiteral("Restaurar archivos…"));
    restore->setObjectName(QStringLiteral("restaurar"));
    restore->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    QAction* verify = menu.addAction(QStringLiteral("Verificar las copias…"));
    verify->setObjectName(QStringLiteral("verificar"));
    verify->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    QAction* options = menu.addAction(QStringLiteral("Opciones…"));
    options->setObjectName(QStringLiteral("opciones"));
    QAction* chosen = menu.exec(ListaARespaldar->viewport()->mapToGlobal(position));
    if (chosen == restore)
        RestaurarClick();
    else if (chosen == verify)
        VerificarClick();
    else if (chosen == options)
        OpcionesClick();
}

RestoreWindow* TForm2::restoreWindow() const { return m_restore; }

void TForm2::RestaurarClick()
{
    guarded([this] {
        if (m_restore) {
            m_restore->show();
            m_restore->raise();
            m_restore->activateWindow();
            return;
        }
        std::vector<std::string> folders;
        for (const QString& entry : ListaARespaldar->entries())
            folders.push_back(toUtf8Path(entry));
        std::vector<std::string> mirrors;
        for (const DirectoryEdit* mirror : {DirectoryCopia1, DirectoryCopia2}) {
            // A remote mirror is not read from here: restoring reads folders.
            if (!mirror->text().isEmpty() && !salvenda::backup::looksRemote(toUtf8Path(mirror->text())))
                mirrors.push_back(toUtf8Path(mirror->text()));
        }
        m_restore = new RestoreWindow(toUtf8Path(DirectoryEdit1->text()), std::move(mirrors), folders, this);
        m_restore->setAttribute(Qt::WA_DeleteOnClose);
        m_restore->setWindowIcon(windowIcon());
        m_restore->show();
    });
}

VerifyWindow* TForm2::verifyWindow() const { return m_verify; }

void TForm2::VerificarClick()
{
    guarded([this] {
        if (m_verify) {
            m_verify->show();
            m_verify->raise();
            m_verify->activateWindow();
            return;
        }
        m_verify = new VerifyWindow(settingsFiles(), this);
        m_verify->setAttribute(Qt::WA_DeleteOnClose);
        m_verify->setWindowIcon(windowIcon());
        m_verify->show();
    });
}

void TForm2::OpcionesClick()
{
    guarded([this] {
        using namespace salvenda::frontend;
        const SettingsFiles files = settingsFiles();
        const OptionsFile before = OptionsFile::load(files);
        const salvenda::backup::VersionRule shown = versionRule(before);
        const int shownDays = verifyDays(before);
        const NotifyOptions shownNotify = notifyOptions(before);
        const S3Options shownS3 = s3Options(before);
        OptionsDialog dialog(shown, shownDays, shownNotify, this);
        dialog.setS3Options(shownS3);
        if (dialog.exec() != QDialog::Accepted
            || (dialog.rule() == shown && dialog.verifyDays() == shownDays && dialog.notifyOptions() == shownNotify
                && dialog.s3Options() == shownS3))
            return;
        // Written over what the file says now, and only when it changes.
        OptionsFile options = OptionsFile::load(files);
        setVersionRule(options, dialog.rule());
        setVerifyDays(options, dialog.verifyDays());
        setNotifyOptions(options, dialog.notifyOptions());
        setS3Options(options, dialog.s3Options());
        options.save(files);
    });
}

// ------------------------------------------------------------------- work
//
// The three buttons start one run each of the engine's run job through the
// run presenter (runpresenter.h); the window only shows what the run tells. Every decision between the steps (whether
// the copy follows the backup, whether the computer is powered off, what is
// kept in the report and the notice) is the run's.

void TForm2::ButtonBUClick()
{
    // Shift held at the click: every folder is packed again, changed or not.
    const bool full = QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    guarded([this, full] { m_runs->start(salvenda::backup::RunKind::Backup, full); });
}

void TForm2::ButtonCopiarlosClick()
{
    // The three folder texts as they stand at the click; each mirror is
    // copied or refused on its own, and the summary tells which.
    guarded([this] { m_runs->start(salvenda::backup::RunKind::Copy); });
}

void TForm2::ButtonallClick()
{
    // Nothing is asked: the user may be gone until the computer is off.
    guarded([this] { m_runs->start(salvenda::backup::RunKind::BackupCopyPowerOff); });
}

bool TForm2::isRunning() const { return m_runs->isRunning(); }
bool TForm2::isBackupRunning() const { return m_runs->isBackupRunning(); }
bool TForm2::isSequenceRunning() const { return m_runs->isSequenceRunning(); }
void TForm2::cancelBackup() { m_runs->cancelBackup(); }
const salvenda::backup::RunReport* TForm2::lastBackupReport() const { return m_runs->lastBackupReport(); }
void TForm2::setPacker(salvenda::backup::Packer packer) { m_runs->setPacker(std::move(packer)); }
void TForm2::setSummarySink(SummarySink sink) { m_runs->setSummarySink(std::move(sink)); }
void TForm2::setPowerOffWait(qint64 ms) { m_runs->setPowerOffWait(ms); }
void TForm2::setPowerOff(std::shared_ptr<salvenda::platform::PowerOff> powerOff)
{
    m_runs->setPowerOff(std::move(powerOff));
}
void TForm2::setNotifier(std::shared_ptr<salvenda::platform::Notifier> notifier)
{
    m_runs->setNotifier(std::move(notifier));
}
PowerOffCountdown* TForm2::powerOffCountdown() const { return m_runs->powerOffCountdown(); }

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

void TForm2::showUnattendedNotice()
{
    if (RaizExe.isNull())
        return;
    guarded([this] { m_runs->showUnattendedNotice(); });
}

void TForm2::openReport(const QString& file)
{
    guarded([this, &file] {
        if (!QFileInfo(file).isFile())
            throw AppError(QStringLiteral("No se encuentra el informe %1.").arg(file));
        QString why;
        const bool started = m_shellOpen ? m_shellOpen(file, &why) : ShellOpener::open(file, {}, &why);
        if (!started)
            throw AppError(QStringLiteral("No se pudo abrir el informe %1: %2").arg(file, why));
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
