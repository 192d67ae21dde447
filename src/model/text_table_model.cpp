/*
 * Keeps a fixed-size grid of strings and an optional check state per row, and offers them to Qt
 * views. Code and user edits pass through the same setters, which ignore positions outside the
 * grid and send a change signal only when something really changed. A refresh that rewrites equal
 * texts therefore causes no repainting.
 */
#include "text_table_model.h"

namespace tev {

// The cell count is taken from the member columnTitles_, since the parameter has been moved from
// by then. This relies on the titles being declared before cells_.
TextTableModel::TextTableModel(int rows, QStringList columnTitles, QStringList rowTitles, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows), columnTitles_(std::move(columnTitles)),
      rowTitles_(std::move(rowTitles)), cells_(size_t(rows_) * size_t(columnTitles_.size())),
      checked_(size_t(rows_), false) {}

QString TextTableModel::cell(int row, int column) const {
    if (row < 0 || row >= rows_ || column < 0 || column >= columnTitles_.size())
        return QString();
    // Cells lie row after row: with five columns, row 4 column 1 is element 4 * 5 + 1 = 21.
    return cells_[size_t(row) * columnTitles_.size() + column];
}

void TextTableModel::setCell(int row, int column, const QString& text) {
    if (row < 0 || row >= rows_ || column < 0 || column >= columnTitles_.size())
        return;
    QString& c = cells_[size_t(row) * columnTitles_.size() + column];
    // A null and an empty string compare equal, so clearing an empty cell sends no signal.
    if (c == text)
        return;
    c = text;
    const QModelIndex i = index(row, column);
    emit dataChanged(i, i);
}

void TextTableModel::setChecked(int row, bool on) {
    if (row < 0 || row >= rows_ || checked_[size_t(row)] == on)
        return;
    checked_[size_t(row)] = on;
    // Without a check column the state is still stored, but there is no cell to repaint.
    if (checkColumn_ >= 0) {
        const QModelIndex i = index(row, checkColumn_);
        emit dataChanged(i, i, {Qt::CheckStateRole});
    }
}

void TextTableModel::setColumnTitle(int column, const QString& title) {
    if (column < 0 || column >= columnTitles_.size() || columnTitles_[column] == title)
        return;
    columnTitles_[column] = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void TextTableModel::clearRow(int row, int firstColumn, int lastColumn) {
    for (int c = firstColumn; c <= lastColumn; ++c)
        setCell(row, c, QString());
}

// Cells have no children, so a valid parent must report 0 rows; Qt expects this of table models.
int TextTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TextTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columnTitles_.size());
}

QVariant TextTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    // The check column answers only the check-state role, so no text appears beside the box. With
    // the default of -1 no valid index matches.
    if (index.column() == checkColumn_) {
        if (role == Qt::CheckStateRole)
            return checked(index.row()) ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return cell(index.row(), index.column());
    return {};
}

bool TextTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid())
        return false;
    if (index.column() == checkColumn_ && role == Qt::CheckStateRole) {
        // Only the fully checked state counts as on; a partial one would switch the row off.
        setChecked(index.row(), value.toInt() == Qt::Checked);
        return true;
    }
    // Texts can be edited in one column at most; an attempt on another returns false and leaves
    // the cell as it was.
    if (index.column() == editableColumn_ && role == Qt::EditRole) {
        setCell(index.row(), index.column(), value.toString());
        return true;
    }
    return false;
}

QVariant TextTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    // value() yields an empty string past the end of the list, so a model built without row titles
    // has blank row headers.
    if (orientation == Qt::Horizontal)
        return columnTitles_.value(section);
    return rowTitles_.value(section);
}

Qt::ItemFlags TextTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Views offer the box or an editor only for cells with these flags, and setData() then accepts
    // the same two columns.
    if (index.column() == checkColumn_)
        f |= Qt::ItemIsUserCheckable;
    if (index.column() == editableColumn_)
        f |= Qt::ItemIsEditable;
    return f;
}

} // namespace tev
