#include "sensor_params.h"
#include "base/regular_file.h"

#include "base/atomic_file.h"
#include "base/ini_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <limits>
#include <optional>

namespace tev {

QStringList SensorParamLabels(int kindIndex) {
    QStringList l{QStringLiteral("Adresa 1"), QStringLiteral("Adresa 2")};
    const QStringList wood{"Param 1", "Param 2", "Param 3", "Param 4", "TempOffs", "Calib 1 (10K)", "Calib 2 (100K)",
                           "Calib 3 (1M)", "Calib 4 (10M)", "Calib 5 (100M)", "Calib 6 (1G)", "Calib 7 (10G)",
                           "Calib 8 (100G)"};
    const QStringList woodTail{"Granica za merenje 1 (mV)", "Hist granice (mV)", "Depolarizacija (s)", "Merenje 1 (s)",
                               "Merenje 2 (s)"};
    switch (kindIndex) {
    case 0:
        l << wood << woodTail;
        break;
    case 1:
        // mid(4) drops Param 1 to Param 4, whose places the four names here take, and keeps nine
        // labels. Two addresses, 4, 9, 5 from the tail and the reserve row make 21.
        l << QStringList{"Gain", "Zero", "Rest zero", "GainTempCorr"} << wood.mid(4) << woodTail;
        break;
    case 2:
        l << QStringList{"TempOffs", "HumOffs", "tOffs", "Calib 1", "Calib 2", "Calib 3", "Calib 4", "Calib 5", "Calib 6",
                         "Calib 7", "Calib 8", "Temp Cal 1", "Temp Cal 2", "Param 1", "Param 2", "Param 3", "Param 4",
                         "Param 5"};
        break;
    case 3:
        l << QStringList{"TempOffs", "HumOffs", "tOffs", "Calib 1 (10K)", "Calib 2 (100K)", "Calib 3 (1M)",
                         "Calib 4 (10M)", "Calib 5 (100M)", "Calib 6 (1G)", "Calib 7 (10G)", "Calib 8 (100G)",
                         QStringLiteral("Temp Cal 1 (0°C)"), QStringLiteral("Temp Cal 2 (100°C)")}
          << woodTail;
        break;
    default:
        for (int i = 1; i <= 18; ++i)
            l << QStringLiteral("Param %1").arg(i);
        break;
    }
    l << QStringLiteral("reserve");
    return l;
}

QString SerialText(const std::array<uint8_t, 4>& sn) {
    return QString::asprintf("%03d_%03d_%03d_%03d", sn[0], sn[1], sn[2], sn[3]);
}

QString DefaultParFileName(const std::array<uint8_t, 4>& sn, const QDate& date) {
    return QStringLiteral("RFS_") + SerialText(sn) + QLatin1Char('_') + date.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".par");
}

QStringList BlockToRows(const TParamBlock& block) {
    // A first word of 0x0A02 gives "10" and "2"; a later word of 0xFFFF gives "-1".
    QStringList rows{QString::number(block[0] >> 8), QString::number(block[0] & 0xFF)};
    for (int w = 1; w <= 19; ++w)
        rows << QString::number(int16_t(block[size_t(w)]));
    return rows;
}

SensorWordRange SensorParamRange(int row) {
    if (row == 1 || row == 2)
        return {0, 255};
    return {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
}

namespace {

// The row's whole number, when it is one (wider than the field, so that what does not fit is seen).
std::optional<qlonglong> wholeNumber(const QString& text) {
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qlonglong>(v) : std::nullopt;
}

bool fits(int row, qlonglong v) {
    const SensorWordRange r = SensorParamRange(row);
    return v >= r.min && v <= r.max;
}

} // namespace

QList<int> RowsOutOfRange(const QStringList& rows) {
    QList<int> bad;
    for (int r = 1; r <= std::min<int>(kParamWords, int(rows.size())); ++r)
        if (const auto v = wholeNumber(rows[r - 1]); v && !fits(r, *v))
            bad << r;
    return bad;
}

QString DescribeRowsOutOfRange(const QStringList& labels, const QStringList& rows, const QList<int>& bad) {
    QStringList parts;
    for (int r : bad) {
        const SensorWordRange range = SensorParamRange(r);
        parts << QStringLiteral("%1 = %2 (dozvoljeno %3 do %4)")
                     .arg(labels.value(r - 1, QString::number(r)), rows.value(r - 1).trimmed())
                     .arg(range.min)
                     .arg(range.max);
    }
    return parts.join(QStringLiteral(", "));
}

bool RowsToBlock(const QStringList& rows, TParamBlock& block, int* badRow) {
    std::array<int, kParamWords> v{};
    for (int r = 0; r < kParamWords; ++r) {
        const auto n = wholeNumber(rows.value(r));
        if (!n || !fits(r + 1, *n)) {
            if (badRow)
                *badRow = r + 1;
            return false;
        }
        v[size_t(r)] = int(*n);
    }
    TParamBlock b = block;
    b[0] = uint16_t(v[0] * 256 + v[1]);
    for (int w = 1; w <= 19; ++w)
        b[size_t(w)] = uint16_t(int16_t(v[size_t(w + 1)]));
    block = b;
    return true;
}

bool SaveParFile(const QString& path, const QString& serialText, const QStringList& labels, const QStringList& values,
                 QString* error) {
    // The backup is a copy, not the old file renamed away: a crash between the two steps must never
    // leave the parameters without their file.
    if (QFile::exists(path)) {
        const QFileInfo fi(path);
        const QString backup = fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".BAK");
        QByteArray old;
        if (!ReadRegularFile(path, &old) || !writeFileAtomically(backup, old)) {
            if (error)
                *error = QStringLiteral("Ne može da se kreira backup file.");
            return false;
        }
    }
    IniFile ini(path);
    for (int r = 0; r < labels.size(); ++r)
        ini.writeString(serialText, labels[r], values.value(r));
    return ini.save(error);
}

ParFileLoad LoadParFile(const QString& path, const QStringList& labels) {
    QByteArray text;
    ReadRegularFile(path, &text);
    return ParseParText(text, QFileInfo(path).fileName(), labels);
}

ParFileLoad ParseParText(const QByteArray& text, const QString& fileName, const QStringList& labels) {
    IniFile ini(QString{});
    ini.parse(text);
    ParFileLoad out;
    out.sections = ini.sections();
    // DefaultParFileName() puts four characters before the serial, and the serial is four groups
    // of three digits joined by three underscores, 15 characters.
    const QString named = fileName.mid(4, 15);
    if (ini.sectionExists(named)) {
        out.section = named;
    } else {
        static const QRegularExpression serial(QStringLiteral("^\\d{3}_\\d{3}_\\d{3}_\\d{3}$"));
        QStringList probes;
        for (const QString& s : out.sections)
            if (serial.match(s).hasMatch())
                probes << s;
        // With two or more probe sections nothing tells which one is meant, so none is loaded;
        // `sections` is already filled for the caller.
        if (probes.size() != 1)
            return out;
        out.section = probes.front();
    }
    bool any = false;
    for (const QString& label : labels)
        any = any || ini.valueExists(out.section, label);
    // Without this test a section with no known key would load as a full set of "0".
    if (!any)
        return out;
    for (const QString& label : labels)
        out.values << ini.readString(out.section, label, QStringLiteral("0"));
    return out;
}

} // namespace tev
