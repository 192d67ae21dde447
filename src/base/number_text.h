#pragma once

#include <QString>

namespace tev {

// Number texts of the tables: printf patterns with the user's decimal separator.
QString FormatNumber(const char* pattern, double value);
// Halves to the even neighbour, as the conversions of the readings round.
int RoundHalfEven(double value);

} // namespace tev
