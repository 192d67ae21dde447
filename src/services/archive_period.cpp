/*
 * Turns two stored settings into what the archive code works with: a period text into minutes and
 * a delimiter number into a separator character.
 */
#include "archive_period.h"

#include <array>
#include <utility>

namespace tev {

int PeriodMinutesOf(const QString& period) {
    // Each period above 0 divides the 1440 minutes of a day, so minute-of-day % period starts
    // afresh at midnight: 180 hits 0:00, 3:00 and on to 21:00.
    static const std::array<std::pair<const char*, int>, 12> table{{{"ne", 0},
                                                                     {"1 min", 1},
                                                                     {"2 min", 2},
                                                                     {"10 min", 10},
                                                                     {"30 min", 30},
                                                                     {"1 h", 60},
                                                                     {"2 h", 120},
                                                                     {"3 h", 180},
                                                                     {"4 h", 240},
                                                                     {"6 h", 360},
                                                                     {"12 h", 720},
                                                                     {"24 h", 1440}}};
    // The match is exact, blank included: "1h" falls through to 0, just like "ne".
    for (const auto& [text, minutes] : table)
        if (period == QLatin1String(text))
            return minutes;
    return 0;
}

// ReadYear needs the separator the file was written with, or it skips the lines.
QChar DelimiterChar(int delimiter) {
    switch (delimiter) {
    case 0:
        return QLatin1Char(',');
    case 1:
        return QLatin1Char('\t');
    default:
        return QLatin1Char(' ');
    }
}

} // namespace tev
