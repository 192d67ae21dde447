#include "text_export.h"

#include "services/archive_files.h"
#include "model/text_table_model.h"

namespace tev {

QString ValueFilePath(const QString& workingDir, int channel, const QDate& date) {
    return workingDir + QStringLiteral("/Vals/Value_%1_").arg(channel) + date.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".txt");
}

std::vector<int> ExportedColumns(const std::array<bool, 18>& viewCol) {
    std::vector<int> c;
    for (int i = 0; i < 18; ++i)
        if (viewCol[size_t(i)])
            c.push_back(i + 1);
    return c;
}

std::vector<int> ExportedRows(const TextTableModel& table, const std::vector<int>& columns) {
    std::vector<int> rows;
    for (int n = 1; n <= table.rowCount(); ++n)
        if (table.cell(n - 1, 0) == QLatin1String("1") && !columns.empty() && !table.cell(n - 1, columns.front()).isEmpty())
            rows.push_back(n);
    return rows;
}

bool ExportRowToText(const QString& path, const TextTableModel& table, int row, const std::vector<int>& columns,
                     QChar d, const QDateTime& now) {
    QString header = QStringLiteral("Datum   ") + d + QStringLiteral("Vreme   ");
    QString line = now.toString(QStringLiteral("dd.MM.yyyy")) + d + now.toString(QStringLiteral("hh:mm:ss"));
    for (int c : columns) {
        header += d + table.columnTitle(c);
        line += d + table.cell(row - 1, c);
    }
    return AppendWholeLine(path, header.toUtf8() + "\r\n", line.toUtf8() + "\r\n");
}

} // namespace tev
