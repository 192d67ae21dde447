#include "version_info.h"

#include "base/version_strings.h"

#include <QHash>

namespace tev {

// The same strings as the Windows build's version resource.
QString CarriedVersionString(const QString& key) {
    static const QHash<QString, QString> strings{
        {QStringLiteral("CompanyName"), QString::fromUtf16(TEVRF_COMPANY_NAME)},
        {QStringLiteral("FileDescription"), QString::fromUtf16(TEVRF_FILE_DESCRIPTION)},
        {QStringLiteral("InternalName"), QString::fromUtf16(TEVRF_INTERNAL_NAME)},
        {QStringLiteral("FileVersion"), QStringLiteral(TEVRF_FILE_VERSION)},
        {QStringLiteral("Comments"), QString::fromUtf16(TEVRF_COMMENTS)},
    };
    return strings.value(key);
}

} // namespace tev
