/*
 * Formats numbers with the user's decimal separator and rounds doubles to int.
 */
#include "number_text.h"

#include <QLocale>

#include <cmath>

namespace tev {

QString FormatNumber(const char* pattern, double value) {
    QString s = QString::asprintf(pattern, value);
    return s.replace(QLatin1Char('.'), QLocale().decimalPoint());
}

// Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
int RoundHalfEven(double value) { return int(std::nearbyint(value)); }

} // namespace tev
