/*
 * Builds the path of a channel's daily text file, picks the visible columns and turns rows into
 * delimited UTF-8 lines that are handed over for a single append.
 */
#include "text_export.h"

#include "services/archive_files.h"

namespace tev {

QString ValueFilePath(const QString& workingDir, int channel, const QDate& date) {
    return workingDir + QStringLiteral("/Vals/Value_%1_").arg(channel) + date.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".txt");
}

std::vector<int> ExportedColumns(const std::array<bool, 18>& viewCol) {
    std::vector<int> c;
    // Flags count from 0 and columns from 1: with flags 0 and 4 set the result is 1 and 5.
    for (int i = 0; i < 18; ++i)
        if (viewCol[size_t(i)])
            c.push_back(i + 1);
    return c;
}

bool ExportRowToText(const QString& path, const QStringList& titles, const QList<QStringList>& rows, QChar d,
                     const QDateTime& now) {
    // Nothing to add counts as success, and the file is not touched, not even for a header.
    if (rows.isEmpty())
        return true;
    QString header = QStringLiteral("Datum   ") + d + QStringLiteral("Vreme   ");
    for (const QString& title : titles)
        header += d + title;
    const QString stamp = now.toString(QStringLiteral("dd.MM.yyyy")) + d + now.toString(QStringLiteral("hh:mm:ss"));
    QByteArray lines;
    for (const QStringList& cells : rows) {
        QString line = stamp;
        for (const QString& cell : cells)
            line += d + cell;
        lines += line.toUtf8() + "\r\n";
    }
    return AppendWholeLine(path, header.toUtf8() + "\r\n", lines);
}

} // namespace tev
