#include "line_settings.h"

#include "link/serial_port.h"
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

QString ParityWord(const QString& parity) {
    switch (ParityCodeOf(parity)) {
    case ParityEven: return QStringLiteral("EVEN");
    case ParityOdd: return QStringLiteral("ODD");
    default: return QStringLiteral("NONE");
    }
}

QString DataBitsWord(const QString& dataBits) { return QString::number(DataBitsCodeOf(dataBits)); }

QString StopBitsWord(const QString& stopBits) {
    switch (StopBitsCodeOf(stopBits)) {
    case OneStopBit: return QStringLiteral("1");
    case TwoStopBits: return QStringLiteral("2");
    default: return QStringLiteral("1.5");
    }
}

QStringList CheckLineSettings(TCommSetup& setup) {
    const TCommSetup defaults;
    QStringList lines;
    // `known`: spelt as a meaning of its own (also when that is the meaning of "anything else").
    auto take = [&](const char* key, QString& value, const QString& word, bool known) {
        if (!known)
            lines << QStringLiteral("Neispravno podešavanje %1=\"%2\" - uzeto %3")
                         .arg(QLatin1String(key), VisibleText(value), word);
        value = word;
    };
    take("Baud", setup.Baud, IsBaudNumber(setup.Baud) ? setup.Baud : defaults.Baud, IsBaudNumber(setup.Baud));
    // "MARK" and an empty word are older files' ways of saying no parity, as the dialog reads them.
    static const QStringList parities{"E", "EVEN", "O", "ODD", "N", "NONE", "MARK", ""};
    take("Parity", setup.Parity, ParityWord(setup.Parity), parities.contains(setup.Parity.toUpper()));
    static const QStringList dataBits{"5", "6", "7", "8"};
    take("DataBits", setup.DataBits, DataBitsWord(setup.DataBits), dataBits.contains(setup.DataBits));
    static const QStringList stopBits{"1", "2", "1.5"};
    take("StopBits", setup.StopBits, StopBitsWord(setup.StopBits), stopBits.contains(setup.StopBits));
    return lines;
}

} // namespace tev
