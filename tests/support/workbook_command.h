#pragma once

#include "services/workbook_export.h"
#include "support/wait.h"

namespace tev::test {

// The workbook export command run to its end while this thread serves its events; true when every
// row was written, else the reason in `error`.
inline bool ExportAndWait(const QString& workbook, const QStringList& header, const QList<QStringList>& rows,
                          const QString& dateText, const QString& timeText, QString* error = nullptr) {
    constexpr int kLongestExportMs = 300000;
    WorkbookExporter exporter;
    bool done = false;
    QString reason;
    exporter.start(workbook, header, rows, dateText, timeText, [&](const QString& e) {
        done = true;
        reason = e;
    });
    if (!waitUntil([&] { return done; }, kLongestExportMs))
        reason = QStringLiteral("the export did not end");
    if (error)
        *error = reason;
    return reason.isEmpty();
}

} // namespace tev::test
