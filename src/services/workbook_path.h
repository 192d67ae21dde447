#pragma once

#include <QString>

namespace tev {

// The workbook's absolute, cleaned path; a relative name is taken from `baseDir` (the working folder
// where the program has one), or from the current folder when that is empty.
QString WorkbookAbsolutePath(const QString& workbook, const QString& baseDir = QString());
// The file URL the office opens for the workbook named in the options. Empty, with the reason, for a
// name that would not reach the very file it names: control characters (a NUL would cut the path
// short on the office's side) or text that is not valid Unicode.
QString WorkbookUrl(const QString& workbook, QString* reason = nullptr);

// The formats the export writes (and the office saves in their own format): .xls, .xlsx, .ods.
// Empty for one of them, else the reason a file of any other kind is refused.
QString WorkbookFormatRefusal(const QString& workbook);

// The exporter's words (for the log) for the failures the operator is told apart.
inline const QString kWorkbookMissing = QStringLiteral("workbook does not exist");
#ifdef Q_OS_WIN
inline const QString kOfficeMissing =
    QStringLiteral("Excel is not installed (no \"Excel.Application\" automation server)");
#else
inline const QString kOfficeMissing = QStringLiteral("LibreOffice is not installed");
#endif
inline const QString kWorkbookInUse = QStringLiteral("file in use");
inline const QString kNotAWorkbook = QStringLiteral("not a workbook (.xls, .xlsx, .ods): left unchanged");
// Why `workbook` was not written, in the operator's words; `error` is the exporter's.
QString WorkbookFailureText(const QString& workbook, const QString& error);
// The same for the event log, with the exporter's own words where the operator's are only "see the
// log" (a failure of the office program's own).
QString WorkbookLogText(const QString& workbook, const QString& error);

} // namespace tev
