#include "widgets/directorylistbox.h"

#include "pathtext.h"
#include "pictures.h"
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
    const std::filesystem::path native(std::u8string(utf8.begin(), utf8.end()));
    std::filesystem::directory_iterator it(native, error);
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::u8string leaf = it->path().filename().u8string();
        const QString name = fromUtf8Path(std::string(leaf.begin(), leaf.end()));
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

    m_directory = folder;
    m_lastOnDrive[drive()] = folder;

    clear();
    auto add = [this](const QString& text, const QString& itemPath, int level, const QString& kind) {
        auto* item = new QListWidgetItem(Pictures::icon(QStringLiteral("carpeta-") + kind), text);
        item->setData(PathRole, itemPath);
        item->setData(LevelRole, level);
        item->setData(KindRole, kind);
        addItem(item);  // the list takes ownership
    };
    const QStringList parts = folder.split(u'/', Qt::SkipEmptyParts);
    add(QStringLiteral("/"), QStringLiteral("/"), 0,
        parts.isEmpty() ? QStringLiteral("actual") : QStringLiteral("abierta"));
    QString walked;
    for (int i = 0; i < parts.size(); ++i) {
        walked += u'/' + parts[i];
        add(parts[i], walked, i + 1, i + 1 == parts.size() ? QStringLiteral("actual") : QStringLiteral("abierta"));
    }
    const int current = count() - 1;
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    for (const QString& name : subfolders)
        add(name, prefix + name, parts.size() + 1, QStringLiteral("cerrada"));
    setCurrentRow(current);
    return true;
}

bool DirectoryListBox::setDirectory(const QString& path)
{
    QString reason;
    if (!list(path, &reason)) {
        emit failed(QStringLiteral("Cannot open folder \"%1\". %2").arg(cleanFolder(path), reason));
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
