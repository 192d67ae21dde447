#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace tev {

QString ValueFilePath(const QString& workingDir, int channel, const QDate& date);
// The sensor-table columns an export writes: the visible data columns after "Sel", in order.
std::vector<int> ExportedColumns(const std::array<bool, 18>& viewCol);
// The rows of one export into the day's text file (header first when the file is new): the titles
// of the exported columns and each row's texts in them. All rows go in one write, made durable once:
// the export is in the file whole or not at all.
bool ExportRowToText(const QString& path, const QStringList& titles, const QList<QStringList>& rows, QChar d,
                     const QDateTime& now);

} // namespace tev
