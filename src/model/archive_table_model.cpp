#include "archive_table_model.h"

#include "model/chart_data.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tev {

QString ArchiveTimeText(const QDateTime& t) { return t.toString(QStringLiteral("dd.MM - hh")) + QLatin1Char('h'); }

namespace {

// "-ddd.ddd" with at most 15 digits, blanks around it, as the archive writes its values: the same double the C locale
// reads, without its general parser (a whole number and a power of ten below 2^53 are both exact,
// so their quotient is the correctly rounded value). False for anything else.
bool PlainDecimal(QStringView t, double* value) {
    constexpr int kExactDigits = 15;
    constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // The grid's padding blanks, as the trimmed text would lose them.
    while (!t.isEmpty() && t.front() == u' ')
        t = t.sliced(1);
    while (!t.isEmpty() && t.back() == u' ')
        t.chop(1);
    qsizetype i = 0;
    const bool negative = i < t.size() && t[i] == u'-';
    if (negative)
        ++i;
    qint64 mantissa = 0;
    int digits = 0, fraction = -1;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c == u'.' && fraction < 0 && digits > 0) {
            fraction = 0;
            continue;
        }
        if (c < u'0' || c > u'9' || ++digits > kExactDigits)
            return false;
        mantissa = mantissa * 10 + (c - u'0');
        if (fraction >= 0)
            ++fraction;
    }
    if (digits == 0 || fraction == 0)
        return false;
    const double v = double(mantissa) / kPowersOfTen[std::max(fraction, 0)];
    *value = negative ? -v : v;
    return true;
}

} // namespace

double ArchiveValue(const QString& text) {
    double plain = 0;
    if (PlainDecimal(text, &plain))
        return plain;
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
