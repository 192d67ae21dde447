#pragma once

#include "services/archive_files.h"

#include <QAbstractTableModel>

namespace tev {

// A year's records as the viewer's table: time column, then the 18 values; newest first unless
// `ascending`.
class ArchiveTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ArchiveTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setRecords(std::vector<TMereno> records);
    const std::vector<TMereno>& records() const { return records_; }
    void setAscending(bool on);
    bool ascending() const { return ascending_; }
    const TMereno& recordAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<TMereno> records_;
    bool ascending_ = false;
};

// "dd.MM - hh" + "h"
QString ArchiveTimeText(const QDateTime& t);
// A chart value of an archive text: NaN for empty, "out", "err", "wait" and anything not a number.
double ArchiveValue(const QString& text);

} // namespace tev
