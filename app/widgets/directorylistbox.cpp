#include "widgets/directorylistbox.h"

#include "pathtext.h"
#include "pictures.h"
#include "backup/utf8.h"
#include "platform/volumes.h"

#include <QDir>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <filesystem>

namespace {

enum Role { PathRole = Qt::UserRole + 1, LevelRole, KindRole };

// Draws each item shifted right by its level.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem shifted(option);
        shifted.rect.adjust(index.data(LevelRole).toInt() * DirectoryListBox::kIndentStep, 0, 0, 0);
        QStyledItemDelegate::paint(painter, shifted, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.rwidth() += index.data(LevelRole).toInt() * DirectoryListBox::kIndentStep;
        return size;
    }
};

QString cleanFolder(const QString& path)
{
    QString clean = QDir::cleanPath(QDir(path).absolutePath());
    return clean.isEmpty() ? QStringLiteral("/") : clean;
}

// Where a folder's path starts, in Qt's form with its closing "/", and how
// many of the path's parts that takes: "/" (none) on POSIX systems; the
// drive "C:/" (one) or the share "//server/share/" (two) on Windows.
struct Root {
    QString path;
    int parts = 0;
};

Root rootOf([[maybe_unused]] const QString& folder)
{
#ifdef Q_OS_WIN
    if (folder.startsWith(QLatin1String("//"))) {
        const QStringList parts = folder.split(u'/', Qt::SkipEmptyParts);
        if (parts.size() >= 2)
            return {QStringLiteral("//%1/%2/").arg(parts[0], parts[1]), 2};
    }
    if (folder.size() >= 2 && folder[1] == u':')
        return {folder.left(2) + u'/', 1};
#endif
    return {QStringLiteral("/"), 0};
}

}  // namespace

DirectoryListBox::DirectoryListBox(QWidget* parent)
    : QListWidget(parent)
{
    setItemDelegate(new IndentDelegate(this));
    setIconSize(QSize(16, 16));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { openItem(row(item)); });

    // The folder from which the program was started; listing it raises nothing.
    QString reason;
    if (!list(QDir::currentPath(), &reason))
        list(QDir::rootPath(), &reason);
}

bool DirectoryListBox::list(const QString& path, QString* reason)
{
    const QString folder = cleanFolder(path);
    std::error_code error;
    std::vector<QString> subfolders;
    const std::string utf8 = toUtf8Path(folder);
    const std::filesystem::path native = salvenda::backup::pathFromUtf8(utf8);
    std::filesystem::directory_iterator it(native, error);
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const QString name = fromUtf8Path(salvenda::backup::utf8FromPath(it->path().filename()));
        std::error_code typeError;
        if (name.startsWith(u'.') || !it->is_directory(typeError))
            continue;
        subfolders.push_back(name);
    }
    if (error) {
        *reason = fromUtf8Text(error.message());
        return false;
    }
    std::sort(subfolders.begin(), subfolders.end(), [](const QString& a, const QString& b) {
        const int order = QString::compare(a, b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });

    // Shown and handed on in the system's own form ("C:\Users\ana" on Windows).
    m_directory = QDir::toNativeSeparators(folder);
    m_lastOnDrive[drive()] = m_directory;

    clear();
    auto add = [this](const QString& text, const QString& itemPath, int level, const QString& kind) {
        auto* item = new QListWidgetItem(Pictures::icon(QStringLiteral("carpeta-") + kind), text);
        item->setData(PathRole, itemPath);
        item->setData(LevelRole, level);
        item->setData(KindRole, kind);
        addItem(item);  // the list takes ownership
    };
    const QStringList parts = folder.split(u'/', Qt::SkipEmptyParts);
    const Root root = rootOf(folder);
    const QString rootText = QDir::toNativeSeparators(root.path);
    add(rootText, rootText, 0, parts.size() == root.parts ? QStringLiteral("actual") : QStringLiteral("abierta"));
    QString walked = root.path;
    for (int i = root.parts; i < parts.size(); ++i) {
        walked += parts[i];
        add(parts[i], QDir::toNativeSeparators(walked), i + 1 - root.parts,
            i + 1 == parts.size() ? QStringLiteral("actual") : QStringLiteral("abierta"));
        walked += u'/';
    }
    const int current = count() - 1;
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    for (const QString& name : subfolders)
        add(name, QDir::toNativeSeparators(prefix + name), parts.size() - root.parts + 1, QStringLiteral("cerrada"));
    setCurrentRow(current);
    return true;
}

bool DirectoryListBox::setDirectory(const QString& path)
{
    QString reason;
    if (!list(path, &reason)) {
        // Named as the tree names it.
        emit failed(
            QStringLiteral("Cannot open folder \"%1\". %2").arg(QDir::toNativeSeparators(cleanFolder(path)), reason));
        return false;
    }
    emit directoryChanged();
    return true;
}

QString DirectoryListBox::drive() const
{
    return fromUtf8Path(salvenda::platform::volumeOf(toUtf8Path(m_directory), salvenda::platform::mountedVolumes()));
}

void DirectoryListBox::setDrive(const QString& mountPoint)
{
    if (mountPoint.isEmpty() || mountPoint == drive())
        return;
    setDirectory(m_lastOnDrive.value(mountPoint, mountPoint));
}

QString DirectoryListBox::itemPath(int index) const
{
    const QListWidgetItem* entry = item(index);
    return entry ? entry->data(PathRole).toString() : QString();
}

int DirectoryListBox::itemLevel(int index) const
{
    const QListWidgetItem* entry = item(index);
    return entry ? entry->data(LevelRole).toInt() : -1;
}

QString DirectoryListBox::itemKind(int index) const
{
    const QListWidgetItem* entry = item(index);
    return entry ? entry->data(KindRole).toString() : QString();
}

void DirectoryListBox::openItem(int index)
{
    const QString path = itemPath(index);
    if (path.isEmpty() || path == m_directory)
        return;
    setDirectory(path);
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        openItem(currentRow());
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}
