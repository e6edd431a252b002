#pragma once
// The rows of the file list ListBox1: every file path listed since the
// program started, in the order in which they came. Rows are only ever
// appended.
//
// A backup of a large tree lists a million paths or more, so the rows keep the
// engine's batches as they are (one UTF-8 buffer per batch) and a row becomes
// a QString only when the view asks for it, which with uniform row sizes is
// only for the rows on screen. A row shows its path as text (control
// characters escaped, pathtext.h); path() gives the path itself.

#include "backup/folderwalk.h"

#include <QAbstractListModel>

#include <vector>

class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit FileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Appends the paths of the batches, in order, as new last rows, in one
    // insertion.
    void append(std::vector<salvenda::backup::FileBatch> batches);
    void append(salvenda::backup::FileBatch batch);

    QString path(int row) const;

private:
    std::string_view pathText(int row) const;  // a row that exists

    struct Block {
        salvenda::backup::FileBatch batch;
        int firstRow;
    };
    std::vector<Block> m_blocks;
    int m_rows = 0;
};
