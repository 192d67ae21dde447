/*
 * Describes the module parameters in two fixed tables and converts between the raw 16-bit numbers
 * the module exchanges and the text the operator sees. A row's decimal exponent links the two: the
 * shown value is raw times ten to that exponent. FormatParamValue() and ParseParamValue() apply it
 * in opposite directions, so a change to a row's format or exponent affects both display and
 * entry. The device name is worked out from the stored raw values, not from text.
 */
#include "module_params.h"


#include <cmath>

namespace tev {

namespace {

constexpr uint8_t Q = 0x51, R = 0x52;

// Row 17 of table A is listed with the number of row 16, "Nula" (154); its own number is not known.
// Writing it would overwrite "Nula" and reading it shows "Nula", so the row stays out of every transfer.
constexpr const char* kUnconfirmedGainCorrection =
    "Broj ovog parametra u modulu nije potvrđen: isti je kao za \"Nula\" (154).\r"
    "Red se ne čita i ne šalje, da se \"Nula\" ne bi prepisala.";
// A row's position is its row number, counted from 1, so inserting or moving a line renumbers what
// the rest of the program addresses by row. The limits are raw numbers: "EMC offset" with 1 to 200
// and exponent -2 means 0.01 to 2.00.
const TParamTable kTableA{{
    {"ID", 0, 0, 0, false, "%3d", 0, 22, 22, "ID uređaja"},
    {"Verzija", Q, R, 1, false, "%3.2f", -2, 0, 0, "Verzija softvera"},
    {"Adresa", Q, R, 110, true, "%3d", 0, 1, 31, "Adresa u komunikaciji"},
    {"BaudRate", Q, R, 27, true, "%3d", 0, 0, 4, "0 - 9600, 1 - 19200, 2 - 57600\r3 - 115200, 4 - 230400"},
    {"Kašnjenje predaje", Q, R, 28, true, "%3d", 0, 0, 100, "Kašnjenje pre predaje (ms)"},
    {"Timeout prijema", Q, R, 29, true, "%3d", 0, 1, 2000, "Time out interchar (ms)"},
    {"Filter", Q, R, 22, true, "%5u", 0, 0, 128, "Filter merenja za TEV"},
    {"EMC kompenzacija", Q, R, 25, true, "%3.2f", -2, 0, 255, "0 - ne radi kompenzaciju\r0,65 - inicijalna vrednost"},
    {" MC kompenzacija", Q, R, 26, true, "%3.2f", -2, -128, 127,
     "0 - ne radi kompenzaciju\r127 - radi kompenzaciju s temperaturom iz TEV-a\rbilo šta - radi kompenzaciju s "
     "temperaturom iz senzora)"},
    {"EMC offset", Q, R, 139, true, "%3.2f", -2, 1, 200, "Pomeraj merenja za EMC"},
    {" MC offset", Q, R, 140, true, "%3.2f", -2, 1, 200, "Pomeraj merenja za drvo"},
    {"Tip drva", Q, R, 150, true, "%3d", 0, 0, 4, "Tip drva za merenje"},
    {"Gustina", Q, R, 151, true, "%3d", 1, 20, 110, "nef: Gustina drveta (kg/m3)"},
    {"Debljina", Q, R, 152, true, "%3.1f", -1, 20, 210, "nef: Debljina drveta (mm)"},
    {"Pojačanje", Q, R, 153, true, "%3.2f", -2, -1000, 1000, "nef: Pojačanje"},
    {"Nula", Q, R, 154, true, "%3.2f", -2, -1000, 1000, "nef: Nula"},
    {"Korekcija pojačanja", Q, R, 154, false, "%3.2f", -2, -1000, 1000, "nef: Korekcija pojačanja",
     kUnconfirmedGainCorrection},
    {"Brojac korekcije temp", Q, R, 158, true, "%3u", 0, 0, 255,
     "Na koliko ciklusa da radi promenu korekcije temperature"},
    {"Temperatura kompenzacije", Q, R, 108, true, "%3.2f", -2, -32768, 32767, "Sračunata tempreatura kompenzacije"},
}};

// The same parameter number can mean something else here: 27 is "BaudRate" in row 4 of table A but
// "Count meas MC" in row 11 of this one. Numbers must therefore be taken from the active table and
// not carried over from the other.
const TParamTable kTableB{{
    {"ID", 0, 0, 0, false, "%3d", 0, 22, 22, "ID uređaja"},
    {"Verzija", Q, R, 1, false, "%3.2f", -2, 0, 0, "Verzija softvera"},
    {"Adresa", Q, R, 110, true, "%3d", 0, 1, 31, "Adresa u komunikaciji"},
    {"Kašnjenje predaje", Q, R, 28, true, "%3d", 0, 0, 100, "Kašnjenje pre predaje (ms)"},
    {"Timeout prijema", Q, R, 29, true, "%3d", 0, 1, 50, "Time out za prijem"},
    {"Filt EMC1", Q, R, 18, true, "%3d", 0, 0, 128, "Filter EMC1"},
    {"Filt Temp1", Q, R, 19, true, "%3d", 0, 0, 128, "Filter Temp1"},
    {"Filt EMC2", Q, R, 20, true, "%3d", 0, 0, 128, "Filter EMC2"},
    {"Filt Temp2", Q, R, 21, true, "%3d", 0, 0, 128, "Filter Temp2"},
    {"Filt MC", Q, R, 22, true, "%3d", 0, 0, 128, "Filter MC"},
    {"Count meas MC", Q, R, 27, true, "%3d", 0, 3, 255, "Brojač merenja za MC"},
    {"EMC compensate", Q, R, 25, true, "%3.2f", -2, 0, 255, "Temp kompenzacija za EMC"},
    {"EMC offset", Q, R, 139, true, "%3.2f", -2, 1, 200, "EMC pomeraj"},
    {"MC compensate", Q, R, 26, true, "%3.2f", -2, -128, 127, "Temp kompenzacija za MC"},
    {"MC offset", Q, R, 140, true, "%3.2f", -2, 1, 200, "MC pomeraj"},
    {"Send with CR", Q, R, 30, true, "%3d", 0, 0, 1, "Slanje CR na kraju"},
    {"Diff measure", Q, R, 145, true, "%3.2f", -2, 1, 3000, "Razlika u merenju"},
    {"Brojac korekcije temp", Q, R, 158, true, "%3u", 0, 1, 255, "Na koliko ciklusa da radi promenu korekcije temperature"},
    {"Temperatura kompenzacije", Q, R, 108, true, "%3.2f", -2, -32768, 32767, "Sračunata tempreatura kompenzacije"},
}};

double pow10(int e) { return std::pow(10.0, e); }

} // namespace

const TParamTable& ParamTableA() { return kTableA; }
const TParamTable& ParamTableB() { return kTableB; }

QString ModuleParamStore::DeviceTypeName() const {
    if (value(kParamRowId) != 22)
        return QStringLiteral("XXX-xx");
    // The version is compared raw, with two implied decimals: 600 is 6.00 and still gives TEV-08,
    // while 601 gives TEV-RF.
    return value(kParamRowVersion) > 600 ? QStringLiteral("TEV-RF") : QStringLiteral("TEV-08");
}

// The last character of the row's format picks the type of the argument, because printf requires
// the two to agree. A combination with no branch here gives an empty text.
QString FormatParamValue(const TTabParam& row, int16_t raw, const QLocale& locale) {
    const QString format = QString::fromLatin1(row.Format);
    const QChar conv = format.isEmpty() ? QChar() : format.back();
    QString text;
    if (row.Exponent == 0) {
        if (conv == QLatin1Char('d'))
            text = QString::asprintf(row.Format, int(raw));
        else if (conv == QLatin1Char('u'))
            text = QString::asprintf(row.Format, unsigned(uint16_t(raw)));
        else if (conv == QLatin1Char('f'))
            text = QString::asprintf(row.Format, double(raw));
    } else if (row.Exponent < 0) {
        // Raw 65 with exponent -2 and "%3.2f" becomes "0.65", shown as "0,65" where the locale
        // uses a comma.
        if (conv == QLatin1Char('f'))
            text = QString::asprintf(row.Format, raw * pow10(row.Exponent));
    } else {
        // "Gustina" has exponent 1, so raw 45 shows as 450. The product can exceed 16 bits (32767
        // gives 327670), hence the 64-bit value and the format widened from "%3d" to "%3lld" to
        // match it.
        const qint64 v = qint64(raw * pow10(row.Exponent));
        if (conv == QLatin1Char('d'))
            text = QString::asprintf(QString(format).replace(QLatin1String("d"), QLatin1String("lld")).toLatin1(),
                                     (long long)v);
        else if (conv == QLatin1Char('u'))
            text = QString::asprintf(QString(format).replace(QLatin1String("u"), QLatin1String("llu")).toLatin1(),
                                     (unsigned long long)v);
    }
    // printf writes a point; the user sees the separator of his locale.
    if (conv == QLatin1Char('f'))
        text.replace(QLatin1Char('.'), locale.decimalPoint());
    return text;
}

// On false `raw` is left unchanged, so the caller keeps its earlier value. Empty or non-numeric
// text is refused in both branches.
bool ParseParamValue(const TTabParam& row, const QString& text, int16_t& raw, const QLocale& locale) {
    const QString t = text.trimmed();
    qint64 v = 0;
    if (row.Exponent == 0) {
        bool ok = false;
        v = t.toLongLong(&ok, 10);
        if (!ok)
            return false;
    } else {
        // Nobody types thousands separators into a parameter: a point or a comma is the decimal one.
        QLocale strict = locale;
        // In a locale that groups with points, "1.234" would otherwise be read as 1234. With the
        // separator rejected, that attempt fails and the C locale below reads it as 1.234.
        strict.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        double x = strict.toDouble(t, &ok);
        if (!ok)
            x = QLocale::c().toDouble(t, &ok);
        if (!ok || !std::isfinite(x))
            return false;
        // Rounds to the nearest raw step, since a decimal fraction may divide to just below a
        // whole number and truncation would lose one. With exponent 1, 447 becomes 44.7 and is
        // kept as 45.
        const double scaled = std::nearbyint(x / pow10(row.Exponent));
        // The range is tested while the number is still a double, because converting one too large
        // for the integer type is undefined.
        if (scaled < -32768.0 || scaled > 32767.0)
            return false;
        v = qint64(scaled);
    }
    // This is the range test for whole-number rows: 40000 is refused here instead of wrapping to a
    // negative value in the cast.
    if (v < -32768 || v > 32767)
        return false;
    raw = int16_t(v);
    return true;
}

} // namespace tev
