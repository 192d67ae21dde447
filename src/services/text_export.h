#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace tev {

class TextTableModel;

QString ValueFilePath(const QString& workingDir, int channel, const QDate& date);
// The sensor-table columns an export writes: the visible data columns after "Sel", in order.
std::vector<int> ExportedColumns(const std::array<bool, 18>& viewCol);
// The rows an export writes: "Sel" checked and the first exported column not empty.
std::vector<int> ExportedRows(const TextTableModel& table, const std::vector<int>& columns);
// One row into the day's text file (header first when the file is new).
bool ExportRowToText(const QString& path, const TextTableModel& table, int row, const std::vector<int>& columns,
                     QChar d, const QDateTime& now);

} // namespace tev
