/*
 * Shows one ArchiveYear as a table whose rows are worked out on request. Sort order is not applied
 * to the records: recordOf turns a row into a record index, and data() goes through it for both
 * time and values.
 */
#include "archive_table_model.h"

#include "model/chart_data.h"

namespace tev {

QString ArchiveTimeText(const QDateTime& t) { return t.toString(QStringLiteral("dd.MM - hh")) + QLatin1Char('h'); }

void ArchiveTableModel::setYear(ArchiveYear year) {
    beginResetModel();
    year_ = std::move(year);
    endResetModel();
}

void ArchiveTableModel::setAscending(bool on) {
    beginResetModel();
    ascending_ = on;
    endResetModel();
    // The arrow in the time column's title depends on the order, so section 0 is announced as
    // changed too.
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

// With 365 records in descending order, row 0 gives record 364 and row 364 gives record 0; the row
// must be below rowCount().
size_t ArchiveTableModel::recordOf(int row) const { return ascending_ ? size_t(row) : year_.size() - 1 - size_t(row); }

int ArchiveTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(year_.size()); }
int ArchiveTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1 + kMeasuredSeries;
}

QVariant ArchiveTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::TextAlignmentRole && index.column() > 0)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    const size_t record = recordOf(index.row());
    return index.column() == 0 ? ArchiveTimeText(year_.time(record)) : year_.text(record, index.column() - 1);
}

QVariant ArchiveTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    if (section == 0)
        return ascending_ ? QStringLiteral("vreme ↓") : QStringLiteral("vreme ↑");
    return SeriesName(section - 1);
}

} // namespace tev
