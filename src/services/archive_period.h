#pragma once

#include <QChar>
#include <QString>

namespace tev {

// Minutes of an archive/export period text ("ne", "1 min" .. "24 h"); anything else is 0.
int PeriodMinutesOf(const QString& period);

// Options.Delimiter: 0 comma, 1 tab, anything else a blank.
QChar DelimiterChar(int delimiter);

} // namespace tev
