#pragma once

#include <QString>

namespace tev {

// The file URL the office opens for the workbook named in the options. Empty, with the reason, for a
// name that would not reach the very file it names: control characters (a NUL would cut the path
// short on the office's side) or text that is not valid Unicode. A relative name is taken from the
// current folder, as the file checks before the export take it.
// The workbook's absolute, cleaned path.
QString WorkbookAbsolutePath(const QString& workbook);
QString WorkbookUrl(const QString& workbook, QString* reason = nullptr);

} // namespace tev
