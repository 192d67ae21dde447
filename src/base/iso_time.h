#pragma once

#include <QDateTime>
#include <QString>

namespace tev {

// A time as ISO 8601 with its offset, always "+hh:mm" (also "+00:00", never "Z"), so every time
// the program hands to other programs reads the same way. Empty for an invalid time.
QString IsoTimeText(const QDateTime& t);

} // namespace tev
