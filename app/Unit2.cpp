#include "Unit2.h"

#include "appearance.h"
#include "apperror.h"
#include "appinfo.h"
#include "errordisplay.h"
#include "mirrorcopyrunner.h"
#include "pictures.h"

#include "platform/programfolder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScreen>

namespace {
const QString kFolderListFile = QStringLiteral("salvenda.txt");
const QString kBackupFolderFile = QStringLiteral("dirrespaldo.txt");
const QString kMirror1File = QStringLiteral("dircopia1.txt");
const QString kMirror2File = QStringLiteral("dircopia2.txt");
}  // namespace

bool ExisteArchivo(const QString& CualArchivo)
{
    return !CualArchivo.isEmpty() && QFileInfo(CualArchivo).isFile();
}

TForm2::TForm2(QWidget* parent)
    : QWidget(parent)
{
    Appearance::apply();
    setupUi(this);
    Appearance::applyFontSizes(this);
    paintColumns();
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
}

TForm2::~TForm2() = default;

void TForm2::paintColumns()
{
    // The three columns and the panel under the folder list paint their own
    // cream; the panels inside the columns show the column's colour.
    const QColor cream = QColor::fromRgb(Appearance::kCream);
    for (QWidget* panel : {static_cast<QWidget*>(Panel2), static_cast<QWidget*>(Panel3),
                           static_cast<QWidget*>(Panel4), static_cast<QWidget*>(Panel5)}) {
        QPalette p = panel->palette();
        p.setColor(QPalette::Window, cream);
        panel->setPalette(p);
        panel->setAutoFillBackground(true);
    }
    for (QWidget* panel : {static_cast<QWidget*>(Panel6), static_cast<QWidget*>(Panel7),
                           static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Panelprogressbar)})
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
    // A text that differs from the edit's raises its change, which writes
    // the same text back.
    edit->setText(Memo1.text());
}

void TForm2::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TForm2::FormClose()
{
    // The closing window is shown from here, once it exists.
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
        Memo1.setText(edit->text());
        Memo1.saveToFile(settingsPath(fileName));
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

void TForm2::DriveComboBox1Change() {}
void TForm2::DirectoryListBox1Change() {}
void TForm2::DirectoryListBox1KeyUp() {}
void TForm2::DirectoryListBox1MouseMove() {}
void TForm2::ButtonAgregarClick() {}
void TForm2::ButtondelcarpetaClick() {}

// ------------------------------------------------------------------- work

void TForm2::ButtonBUClick() {}
void TForm2::ButtonCopiarlosClick()
{
    // The three folder texts as they stand at the click; each mirror is
    // copied or refused on its own, and the summary tells which.
    guarded([&] {
        MirrorCopyRunner::copyToMirrors(this, DirectoryEdit1->text(),
                                        {DirectoryCopia1->text(), DirectoryCopia2->text()},
                                        {ButtonBU, Buttonall, ButtonCopiarlos}, true);
    });
}
void TForm2::ButtonallClick() {}
void TForm2::cxButtonwinrarClick() {}
