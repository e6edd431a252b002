#pragma once
// A sorted list of texts, each with a check box. A new text takes its place in
// alphabetical order without regard to case (after the texts equal to it),
// starts unchecked, and leaves the marks of the other entries alone. Equal
// entries are allowed. The user toggles a mark by clicking its box or with
// Space; a click on the text only selects the entry.

#include <QListWidget>
#include <QStringList>

class CheckListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CheckListBox(QWidget* parent = nullptr);

    // Inserts at the sorted place, unchecked; returns the new entry's index.
    int addSorted(const QString& text);
    // Replaces every entry with `texts`, each at its sorted place, unchecked.
    void setEntries(const QStringList& texts);
    // The texts in list order.
    QStringList entries() const;

    // The selected entry, -1 when none is (the current entry alone, as the
    // list sets it when it takes the focus, does not count).
    int itemIndex() const;
    void selectNone();

    bool isChecked(int index) const;
    void setChecked(int index, bool checked);
    void checkAll();

    // The order of the list: case-insensitive comparison of the texts.
    static bool lessThan(const QString& a, const QString& b);
};
