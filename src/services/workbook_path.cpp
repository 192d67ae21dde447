#include "workbook_path.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace tev {

QString WorkbookAbsolutePath(const QString& workbook, const QString& baseDir) {
    // Cleaned: "../../" from a folder two deep would otherwise come out as "//", an empty URL host.
    // A leading ':' is a plain file name here, not one of Qt's built-in resources.
    const QString name = workbook.startsWith(QLatin1Char(':')) ? QStringLiteral("./") + workbook : workbook;
    if (baseDir.isEmpty() || QDir::isAbsolutePath(name))
        return QDir::cleanPath(QFileInfo(name).absoluteFilePath());
    return QDir::cleanPath(QDir(baseDir).absoluteFilePath(name));
}

QString WorkbookFormatRefusal(const QString& workbook) {
    const QString suffix = QFileInfo(workbook).suffix().toLower();
    if (suffix == QLatin1String("xls") || suffix == QLatin1String("xlsx") || suffix == QLatin1String("ods"))
        return QString();
    return QStringLiteral("only .xls, .xlsx and .ods workbooks are written, not ") + QFileInfo(workbook).fileName();
}

QString WorkbookUrl(const QString& workbook, QString* reason) {
    auto refuse = [reason](const char* why) {
        if (reason)
            *reason = QString::fromLatin1(why);
        return QString();
    };
    if (workbook.isEmpty())
        return refuse("no workbook");
    if (!workbook.isValidUtf16())
        return refuse("the workbook name is not valid text");
    for (QChar c : workbook)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return refuse("the workbook name holds a control character");
    // Fully encoded: '#', '?' and '%' in a folder or file name stay part of the path. A name the URL
    // would not carry back unchanged (non-characters, say) is refused rather than opened as another.
    const QString path = WorkbookAbsolutePath(workbook);
    const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    if (QUrl(url, QUrl::StrictMode).toLocalFile() != path)
        return refuse("the workbook name cannot be written as a URL");
    return url;
}

namespace {
// The program that writes the workbook: Excel through its automation on Windows, LibreOffice here.
#ifdef Q_OS_WIN
const QString kSpreadsheetProgram = QStringLiteral("Excel");
#else
const QString kSpreadsheetProgram = QStringLiteral("LibreOffice");
#endif
} // namespace

namespace {
// The operator's words for a failure told apart, else empty.
QString KnownFailureText(const QString& workbook, const QString& error) {
    if (WorkbookUrl(workbook).isEmpty())
        return QStringLiteral("ime fajla nije ispravno");
    if (!QFileInfo(WorkbookAbsolutePath(workbook)).isFile() || error == kWorkbookMissing)
        return QStringLiteral("fajl ne postoji");
    if (!WorkbookFormatRefusal(workbook).isEmpty())
        return QStringLiteral("upisuju se samo fajlovi .xls, .xlsx i .ods");
    if (error == kOfficeMissing)
        return kSpreadsheetProgram + QStringLiteral(" nije instaliran");
    if (error == kWorkbookInUse)
        return QStringLiteral("fajl je otvoren u drugom programu");
    if (error == kNotAWorkbook)
        return QStringLiteral("fajl nije tabela (.xls, .xlsx, .ods), ostavljen je nepromenjen");
    return QString();
}
} // namespace

QString WorkbookFailureText(const QString& workbook, const QString& error) {
    const QString told = KnownFailureText(workbook, error);
    return told.isEmpty() ? kSpreadsheetProgram + QStringLiteral(" nije upisao fajl (detalji u logu)") : told;
}

QString WorkbookLogText(const QString& workbook, const QString& error) {
    const QString told = KnownFailureText(workbook, error);
    return told.isEmpty() ? kSpreadsheetProgram + QStringLiteral(" nije upisao fajl: ") + error : told;
}

} // namespace tev
