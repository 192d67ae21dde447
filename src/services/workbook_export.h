#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tev {

// Rows into sheet 1 of an existing workbook (.xls, .xlsx, .ods) through LibreOffice Calc's UNO
// interface: a header in row 1 when A1 is empty, then each row into the first row from 2 down
// whose column A is empty, date and time in columns A and B as date and time values, the cells
// from column D on (numbers as numbers). One office for the program's whole run, started at the
// first export, headless, at a lower CPU priority, with a private profile, never the user's own;
// the workbook is saved in its own format, and a file that is not one of those workbooks is left
// untouched. Empty on success, else the reason ("file in use" when another user holds the
// workbook). Blocks: call it off the user-interface thread.
QString ExportRowsToWorkbook(const QString& workbook, const QStringList& header, const QList<QStringList>& rows,
                             const QString& dateText, const QString& timeText);

// Whether LibreOffice is installed where the exporter looks for it.
bool OfficeAvailable();

} // namespace tev

namespace tev {

// ExportRowsToWorkbook on a thread of its own while this thread keeps serving its events, so the
// window stays responsive during an export. True when every row was written.
bool ExportToWorkbookResponsive(const QString& workbook, const QStringList& header, const QList<QStringList>& rows,
                                const QString& dateText, const QString& timeText, QString* error = nullptr);

} // namespace tev
