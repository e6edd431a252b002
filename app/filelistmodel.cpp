#include "filelistmodel.h"

#include "pathtext.h"

#include <algorithm>
#include <limits>

using salvenda::backup::FileBatch;

FileListModel::FileListModel(QObject* parent)
    : QAbstractListModel(parent)
{ }

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    const std::string_view text = pathText(index.row());
    if (salvenda::frontend::needsEscaping(text))
        return shownPath(text);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string_view FileListModel::pathText(int row) const
{
    // The block holding the row: the last one that starts at or before it.
    const auto after =
        std::upper_bound(m_blocks.begin(), m_blocks.end(), row, [](int r, const Block& b) { return r < b.firstRow; });
    const Block& block = *(after - 1);
    return block.batch.path(static_cast<std::size_t>(row - block.firstRow));
}

QString FileListModel::path(int row) const
{
    if (row < 0 || row >= m_rows)
        return {};
    const std::string_view text = pathText(row);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void FileListModel::append(std::vector<FileBatch> batches)
{
    qsizetype added = 0;
    for (const FileBatch& batch : batches)
        added += static_cast<qsizetype>(batch.size());
    if (added == 0)
        return;
    // A view cannot show more rows than an int counts; paths beyond that
    // are not shown.
    const qsizetype room = std::numeric_limits<int>::max() - m_rows;
    added = std::min(added, room);
    if (added == 0)
        return;

    beginInsertRows(QModelIndex(), m_rows, m_rows + static_cast<int>(added) - 1);
    qsizetype left = added;
    for (FileBatch& batch : batches) {
        if (batch.empty() || left == 0)
            continue;
        const int firstRow = m_rows;
        const qsizetype taken = std::min<qsizetype>(left, static_cast<qsizetype>(batch.size()));
        if (taken < static_cast<qsizetype>(batch.size())) {
            FileBatch part;
            for (qsizetype i = 0; i < taken; ++i)
                part.add(batch.path(static_cast<std::size_t>(i)));
            batch = std::move(part);
        }
        m_blocks.push_back({std::move(batch), firstRow});
        m_rows += static_cast<int>(taken);
        left -= taken;
    }
    endInsertRows();
}

void FileListModel::append(FileBatch batch)
{
    std::vector<FileBatch> one;
    one.push_back(std::move(batch));
    append(std::move(one));
}
