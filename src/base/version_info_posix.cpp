#include "version_info.h"

#include <QHash>

namespace tev {

// The same strings as the Windows build's version resource (app/tevrf.rc.in).
QString CarriedVersionString(const QString& key) {
    static const QHash<QString, QString> strings{
        {QStringLiteral("CompanyName"), QStringLiteral("PELUX Revizevera")},
        {QStringLiteral("FileDescription"), QStringLiteral("TEV-RF Configurator")},
        {QStringLiteral("InternalName"), QStringLiteral("REDIVUdovovudaded")},
        {QStringLiteral("FileVersion"), QStringLiteral(TEVRF_FILE_VERSION)},
        {QStringLiteral("Comments"),
         QStringLiteral("Konfiguracija bežičnog mernog i komunikacionog modula TEV")},
    };
    return strings.value(key);
}

} // namespace tev
