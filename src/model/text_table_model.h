#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

namespace tev {

// A grid of texts with fixed rows and columns, the model behind the main window's tables.
// Column and row titles are the header texts. One column may be a check-box column, as the sensor
// table's "Sel" column is: its rows hold a choice, not a text.
class TextTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TextTableModel(int rows, QStringList columnTitles, QStringList rowTitles, QObject* parent = nullptr);

    void setCheckColumn(int column) { checkColumn_ = column; }
    int checkColumn() const { return checkColumn_; }
    bool checked(int row) const { return row >= 0 && row < rows_ && checked_[size_t(row)]; }
    void setChecked(int row, bool on);
    void setEditableColumn(int column) { editableColumn_ = column; }

    QString cell(int row, int column) const;
    void setCell(int row, int column, const QString& text);
    void setColumnTitle(int column, const QString& title);
    QString columnTitle(int column) const { return columnTitles_.value(column); }
    void clearRow(int row, int firstColumn, int lastColumn);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    int rows_;
    QStringList columnTitles_;
    QStringList rowTitles_;
    std::vector<QString> cells_;
    std::vector<bool> checked_;
    int checkColumn_ = -1;
    int editableColumn_ = -1;
};

} // namespace tev
