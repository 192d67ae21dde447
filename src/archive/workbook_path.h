#pragma once

#include <QString>

namespace tev {

// The workbook's absolute, cleaned path; a relative name is taken from the current folder.
QString WorkbookAbsolutePath(const QString& workbook);
// The file URL the office opens for the workbook named in the options. Empty, with the reason, for a
// name that would not reach the very file it names: control characters (a NUL would cut the path
// short on the office's side) or text that is not valid Unicode.
QString WorkbookUrl(const QString& workbook, QString* reason = nullptr);

} // namespace tev
