#pragma once

#include "services/archive_files.h"

#include <QAbstractTableModel>

namespace tev {

// A year's records as the viewer's table: time column, then the 18 values; newest first unless
// `ascending`. A cell's text is made when the view asks for it, which it does for the rows on
// screen only.
class ArchiveTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ArchiveTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setYear(ArchiveYear year);
    const ArchiveYear& year() const { return year_; }
    void setAscending(bool on);
    bool ascending() const { return ascending_; }
    // The record a row shows.
    size_t recordOf(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    ArchiveYear year_;
    bool ascending_ = false;
};

// "dd.MM - hh" + "h"
QString ArchiveTimeText(const QDateTime& t);

} // namespace tev
