/*
 * Answers a version key from a fixed table first and, when that gives no text, from a second set
 * of defaults, two of which come from the current installation.
 */
#include "version_info.h"

#include "base/installation.h"

#include <QHash>

namespace tev {

namespace {

// What the program carries; an empty entry means the program has no value under that key.
const QHash<QString, QString>& compiledIn() {
    // Built once, on the first call, and constant afterwards, so the reference handed out stays
    // valid between calls.
    static const QHash<QString, QString> strings{
        {QStringLiteral("CompanyName"), QStringLiteral("PELUX Revizevera")},
        {QStringLiteral("FileDescription"), QStringLiteral("TEV-RF Configurator")},
        {QStringLiteral("InternalName"), QStringLiteral("REDIVUdovovudaded")},
        {QStringLiteral("FileVersion"), QStringLiteral(TEVRF_FILE_VERSION)},
        {QStringLiteral("Comments"),
         QStringLiteral("Konfiguracija bežičnog mernog i komunikacionog modula TEV")},
    };
    return strings;
}

QString fallback(const QString& key) {
    if (key == QLatin1String("Comments"))
        return QStringLiteral("Komentar");
    if (key == QLatin1String("CompanyName"))
        return QStringLiteral("PELUX Revizevera");
    if (key == QLatin1String("FileDescription"))
        return QStringLiteral("Naziv");
    if (key == QLatin1String("FileVersion"))
        return QStringLiteral("1.0.0.0");
    if (key == QLatin1String("InternalName"))
        return QStringLiteral("Interni naziv");
    // The legal texts have no table entry, so each request for them asks the installation anew.
    if (key == QLatin1String("LegalCopyright"))
        return Installation::current().legalCopyright;
    if (key == QLatin1String("LegalTrademarks"))
        return Installation::current().legalTrademarks;
    return QString();
}

} // namespace

QString VersionString(const QString& key) {
    // An absent key yields an empty string here, so it takes the same path as an empty entry.
    const QString v = compiledIn().value(key);
    return v.isEmpty() ? fallback(key) : v;
}

} // namespace tev
