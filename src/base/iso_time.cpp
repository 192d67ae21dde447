/*
 * Writes a time as ISO 8601 text and builds the offset part itself from the offset in seconds.
 */
#include "iso_time.h"

#include <cstdlib>

namespace tev {

QString IsoTimeText(const QDateTime& t) {
    if (!t.isValid())
        return QString();
    const int offset = t.offsetFromUtc();
    // The sign is added separately below: -12600 s gives 210 minutes and "-03:30".
    const int minutes = std::abs(offset) / 60;
    return t.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tev
