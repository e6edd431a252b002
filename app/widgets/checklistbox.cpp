#include "widgets/checklistbox.h"

CheckListBox::CheckListBox(QWidget* parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
}

bool CheckListBox::lessThan(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

int CheckListBox::addSorted(const QString& text)
{
    // Binary search for the first entry that sorts after `text`.
    int low = 0;
    int high = count();
    while (low < high) {
        const int middle = (low + high) / 2;
        if (lessThan(text, item(middle)->text()))
            high = middle;
        else
            low = middle + 1;
    }
    auto* entry = new QListWidgetItem(text);
    entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    entry->setCheckState(Qt::Unchecked);
    insertItem(low, entry);  // the list takes ownership
    return low;
}

void CheckListBox::setEntries(const QStringList& texts)
{
    clear();
    for (const QString& text : texts)
        addSorted(text);
}

QStringList CheckListBox::entries() const
{
    QStringList result;
    result.reserve(count());
    for (int i = 0; i < count(); ++i)
        result.append(item(i)->text());
    return result;
}

int CheckListBox::itemIndex() const
{
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

void CheckListBox::selectNone()
{
    clearSelection();
    setCurrentItem(nullptr);
}

bool CheckListBox::isChecked(int index) const
{
    const QListWidgetItem* entry = item(index);
    return entry && entry->checkState() == Qt::Checked;
}

void CheckListBox::setChecked(int index, bool checked)
{
    if (QListWidgetItem* entry = item(index))
        entry->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void CheckListBox::checkAll()
{
    for (int i = 0; i < count(); ++i)
        item(i)->setCheckState(Qt::Checked);
}
