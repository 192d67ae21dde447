/*
 * Holds the permitted words for the line parameters and puts settings that break the rules back to
 * their defaults. Parity, data bits and stop bits are checked against the lists the dialog offers,
 * but the baud only as a number, so a rate outside its list can pass.
 */
#include "line_settings.h"

#include "link/visible_text.h"

namespace tev {

const QStringList& BaudItems() {
    static const QStringList items{"x",     "1200",  "2400",  "4800",   "9600",   "14400", "19200",
                                   "28800", "38400", "57600", "115200", "230400", "user"};
    return items;
}

const QStringList& ParityItems() {
    static const QStringList items{"NONE", "ODD", "EVEN"};
    return items;
}

const QStringList& DataBitsItems() {
    static const QStringList items{"7", "8"};
    return items;
}

const QStringList& StopBitsItems() {
    static const QStringList items{"1", "2"};
    return items;
}

bool IsBaudNumber(const QString& baud) {
    // Seven digits are enough for kMaxBaud and keep toInt() from overflowing; leading zeros count
    // towards them.
    if (baud.isEmpty() || baud.size() > 7)
        return false;
    for (const QChar c : baud)
        if (c < u'0' || c > u'9')
            return false;
    const int v = baud.toInt();
    return v >= 1 && v <= kMaxBaud;
}

QStringList CheckLineSettings(TCommSetup& setup) {
    const TCommSetup defaults;
    QStringList lines;
    auto check = [&](const char* key, QString& value, const QString& fallback, bool valid) {
        if (valid)
            return;
        // The three texts go in with one arg() call, so a "%3" inside a bad value is not itself
        // replaced. The line is built before the value is overwritten.
        lines << QStringLiteral("Neispravno podešavanje %1=\"%2\" - uzeto %3")
                     .arg(QLatin1String(key), VisibleText(value), fallback);
        value = fallback;
    };
    check("Baud", setup.Baud, defaults.Baud, IsBaudNumber(setup.Baud));
    // The comparison is case-sensitive: "none" is replaced by the default.
    check("Parity", setup.Parity, defaults.Parity, ParityItems().contains(setup.Parity));
    check("DataBits", setup.DataBits, defaults.DataBits, DataBitsItems().contains(setup.DataBits));
    check("StopBits", setup.StopBits, defaults.StopBits, StopBitsItems().contains(setup.StopBits));
    return lines;
}

} // namespace tev
