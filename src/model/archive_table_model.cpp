#include "archive_table_model.h"

#include "model/chart_data.h"

#include <QLocale>

#include <cmath>

namespace tev {

QString ArchiveTimeText(const QDateTime& t) { return t.toString(QStringLiteral("dd.MM - hh")) + QLatin1Char('h'); }

double ArchiveValue(const QString& text) {
    // Called for every value of a year (160,000): neither a locale nor a trimmed copy made each time.
    static const QLocale c = QLocale::c();
    bool ok = false;
    const double v = c.toDouble(QStringView(text).trimmed(), &ok);
    return ok && std::isfinite(v) ? v : ChartData::kGap;
}

void ArchiveTableModel::setRecords(std::vector<TMereno> records) {
    beginResetModel();
    records_ = std::move(records);
    endResetModel();
}

void ArchiveTableModel::setAscending(bool on) {
    beginResetModel();
    ascending_ = on;
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

const TMereno& ArchiveTableModel::recordAt(int row) const {
    const size_t i = ascending_ ? size_t(row) : records_.size() - 1 - size_t(row);
    return records_[i];
}

int ArchiveTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(records_.size()); }
int ArchiveTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 19; }

QVariant ArchiveTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (role == Qt::TextAlignmentRole && index.column() > 0)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    const TMereno& r = recordAt(index.row());
    return index.column() == 0 ? ArchiveTimeText(r.Vreme) : r.Value.value(index.column() - 1);
}

QVariant ArchiveTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    if (section == 0)
        return ascending_ ? QStringLiteral("vreme ↓") : QStringLiteral("vreme ↑");
    return SeriesName(section - 1);
}

} // namespace tev
