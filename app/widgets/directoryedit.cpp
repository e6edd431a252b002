#include "widgets/directoryedit.h"

#include "pictures.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>

DirectoryEdit::DirectoryEdit(QWidget* parent)
    : QWidget(parent)
    , m_edit(new QLineEdit(this))
    , m_browse(new QToolButton(this))
    , m_browser(&DirectoryEdit::browseWithDialog)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    layout->addWidget(m_browse);

    m_edit->setObjectName(QStringLiteral("edit"));
    m_browse->setObjectName(QStringLiteral("browse"));
    m_browse->setFixedWidth(kBrowseButtonWidth);
    m_browse->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_browse->setIcon(Pictures::icon(QStringLiteral("examinar")));
    m_browse->setIconSize(QSize(12, 12));
    m_browse->setFocusPolicy(Qt::NoFocus);
    m_browse->setToolTip(QStringLiteral("Elegir carpeta (F4)"));

    setFocusProxy(m_edit);
    setFocusPolicy(Qt::StrongFocus);
    m_edit->installEventFilter(this);

    connect(m_edit, &QLineEdit::textChanged, this, &DirectoryEdit::changed);
    connect(m_browse, &QToolButton::clicked, this, &DirectoryEdit::browse);
}

QString DirectoryEdit::text() const { return m_edit->text(); }

void DirectoryEdit::setText(const QString& text) { m_edit->setText(text); }

void DirectoryEdit::browse()
{
    if (!m_browser)
        return;
    const QString start = text().isEmpty() ? QDir::currentPath() : text();
    const QString chosen = m_browser(this, start);
    if (!chosen.isEmpty() && chosen != text())
        setText(chosen);
}

bool DirectoryEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F4 && key->modifiers() == Qt::NoModifier) {
            browse();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString DirectoryEdit::browseWithDialog(DirectoryEdit* edit, const QString& start)
{
    QFileDialog dialog(edit->window(), QStringLiteral("Select Directory"), start);
    dialog.setFileMode(QFileDialog::Directory);
    // Folders only, and no button for making a new folder.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
    if (QFileInfo(start).isDir())
        dialog.selectFile(start);

    // Just below the edit, kept inside the work area of its screen.
    dialog.adjustSize();
    QPoint place = edit->mapToGlobal(QPoint(0, edit->height()));
    if (const QScreen* screen = edit->screen()) {
        const QRect area = screen->availableGeometry();
        const QSize size = dialog.frameSize();
        place.setX(qBound(area.left(), place.x(), qMax(area.left(), area.right() - size.width())));
        place.setY(qBound(area.top(), place.y(), qMax(area.top(), area.bottom() - size.height())));
    }
    dialog.move(place);

    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : QDir::toNativeSeparators(files.first());
}
