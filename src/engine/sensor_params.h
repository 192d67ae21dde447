#pragma once

#include "protocol/sensor_store.h"

#include <QDate>
#include <QStringList>

#include <array>

namespace tev {

// The 21 row labels for a kind index 0..4.
QStringList SensorParamLabels(int kindIndex);
// "010_002_003_004"
QString SerialText(const std::array<uint8_t, 4>& sn);
// "RFS_<serial>_<yyyymmdd>.par"
QString DefaultParFileName(const std::array<uint8_t, 4>& sn, const QDate& date);
// The grid's texts of a block: the two bytes of word 0, then words 1..19 signed. Word 20 is not shown.
QStringList BlockToRows(const TParamBlock& block);
// What a grid row's text may hold (1-based row): the two address rows are the bytes of word 0, the
// others signed words, as the grid shows them.
struct SensorWordRange {
    int min;
    int max;
};
SensorWordRange SensorParamRange(int row);
// The 1-based rows that hold a whole number outside their field (a text that is no number at all is
// not among them).
QList<int> RowsOutOfRange(const QStringList& rows);
// "Adresa 1 = 300 (dozvoljeno 0 do 255), ..." for those rows.
QString DescribeRowsOutOfRange(const QStringList& labels, const QStringList& rows, const QList<int>& bad);
// The block from the grid's texts (word 20 kept from `block`); false with the 1-based row that is
// not a whole number or does not fit its field (the block is then unchanged).
bool RowsToBlock(const QStringList& rows, TParamBlock& block, int* badRow = nullptr);

// A ".par" file: one section named by the serial text, one key per label. The file that was there
// is copied to "<name>.BAK" first (an older backup is replaced). False with the reason on failure.
bool SaveParFile(const QString& path, const QString& serialText, const QStringList& labels, const QStringList& values,
                 QString* error);
// What a ".par" file gave. The section is the serial text that the file name holds at characters 5
// to 19; when the file has no such section (the operator saved it under another name) its only
// probe section is taken. `values` holds one text per label ("0" for a missing key) and is empty
// when nothing was loaded: no section to take, or one that holds none of the labels.
struct ParFileLoad {
    QStringList values;
    QString section;       // the section the values came from
    QStringList sections;  // every section the file holds, in file order
    bool loaded() const { return !values.isEmpty(); }
};
ParFileLoad LoadParFile(const QString& path, const QStringList& labels);
// The same from the file's bytes and its name.
ParFileLoad ParseParText(const QByteArray& text, const QString& fileName, const QStringList& labels);

} // namespace tev
