#include "version_info.h"

#include "base/installation.h"

namespace tev {

namespace {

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
    const QString v = CarriedVersionString(key);
    return v.isEmpty() ? fallback(key) : v;
}

} // namespace tev
