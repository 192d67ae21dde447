#pragma once

#include "protocol/sensor_store.h"

#include <QDate>
#include <QStringList>

#include <array>

namespace tev {

constexpr int kParamRows21 = 21;

// The 21 row labels for a kind index 0..4.
QStringList SensorParamLabels(int kindIndex);
// "010_002_003_004"
QString SerialText(const std::array<uint8_t, 4>& sn);
// "RFS_<serial>_<yyyymmdd>.par"
QString DefaultParFileName(const std::array<uint8_t, 4>& sn, const QDate& date);
// The grid's texts of a block: the two bytes of word 0, then words 1..19 signed. Word 20 is not shown.
QStringList BlockToRows(const TParamBlock& block);
// The block from the grid's texts (word 20 kept from `block`); false with the 1-based row that is
// not a whole number.
bool RowsToBlock(const QStringList& rows, TParamBlock& block, int* badRow = nullptr);

// A ".par" file: one section named by the serial text, one key per label. The file that was there
// is copied to "<name>.BAK" first (an older backup is replaced). False with the reason on failure.
bool SaveParFile(const QString& path, const QString& serialText, const QStringList& labels, const QStringList& values,
                 QString* error);
// The values of a ".par" file by label ("0" for a missing key); the section is the serial text
// that the file name holds at characters 5 to 19.
QStringList LoadParFile(const QString& path, const QStringList& labels);
// The same from the file's bytes and its name.
QStringList ParseParText(const QByteArray& text, const QString& fileName, const QStringList& labels);

} // namespace tev
