/*
 * Moves the alarm rules between the settings INI and an AlarmRules value, and checks such a value
 * before use. Reading goes key by key through one helper that writes missing defaults into the INI
 * and notes each value it rejects, so a spoiled file still gives usable rules. Limits come in two
 * layers, one per series and optional ones per probe, and one shared helper pairs them for both
 * the reader and the checker. The series limits have to be read first, because probe limits are
 * judged against them. Nothing here saves the INI; that is left to the caller.
 */
#include "alarm_rules.h"

#include "base/ini_file.h"

#include <QLocale>

#include <cmath>

namespace tev {

namespace {

const QString kLinkLost = QStringLiteral("LinkLostMin");
const QString kProbeSilent = QStringLiteral("ProbeSilentMin");
const QString kBattery = QStringLiteral("BatteryV");
const QString kModuleState = QStringLiteral("ModuleState");
const QString kTarget = QStringLiteral("TargetDrvo");
const QString kTargetProbes = QStringLiteral("TargetProbes");
const QString kMailFold = QStringLiteral("MailFoldMin");
const QString kBatchStart = QStringLiteral("BatchStart");
const QString kBatchStartFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

// The order in which series are read, written and checked. Storage does not depend on it, as the
// limits are indexed by the enumerator's own value.
constexpr std::array<AlarmSeries, kAlarmSeriesKinds> kAllSeries{AlarmSeries::Emc, AlarmSeries::Temp,
                                                                AlarmSeries::Drvo};

// No limit is written as an empty value, which number() reads back as none.
QString optionalText(const std::optional<double>& v) { return v ? AlarmNumberText(*v) : QString(); }

// Reads one key of the section, writing the default when it is missing; a value that does not
// read is noted and gives the default (the file keeps what the hand wrote, as with every key).
class RuleReader {
public:
    RuleReader(IniFile& ini, QStringList* notes) : ini_(ini), notes_(notes) {}

    // Three cases differ here. A missing key gives the default and, unless writeMissing is off, is
    // added to the INI. A key that is present but empty means no limit, even where the default has
    // one, so an operator can switch a limit off by emptying it. Text that is not a number is
    // noted and gives the default.
    std::optional<double> number(const QString& key, const std::optional<double>& def, bool writeMissing = true) {
        if (!ini_.valueExists(AlarmRulesSection(), key)) {
            if (writeMissing)
                ini_.writeString(AlarmRulesSection(), key, optionalText(def));
            return def;
        }
        const QString text = ini_.readString(AlarmRulesSection(), key, QString()).trimmed();
        if (text.isEmpty())
            return std::nullopt;
        if (auto v = ParseAlarmNumber(text))
            return v;
        bad(key, text, QStringLiteral("nije broj"), optionalText(def));
        return def;
    }
    // For values that must exist: an empty key gives the default without a note, and a negative
    // one gives it with a note. Zero is accepted.
    double positive(const QString& key, double def) {
        const std::optional<double> v = number(key, def);
        if (v && *v >= 0)
            return *v;
        if (v)
            bad(key, AlarmNumberText(*v), QStringLiteral("je negativno"), AlarmNumberText(def));
        return def;
    }
    // Whole minutes only, so "2.5" is refused. Unlike number(), an empty value is an error here
    // and gives the default; switching something off by emptying the key does not work for
    // minutes.
    int minutes(const QString& key, int def) {
        if (!ini_.valueExists(AlarmRulesSection(), key))
            ini_.writeInteger(AlarmRulesSection(), key, def);
        // The default just written is read back on this same path, so a missing key needs no
        // return of its own.
        const QString text = ini_.readString(AlarmRulesSection(), key, QString()).trimmed();
        bool ok = false;
        const int v = text.toInt(&ok);
        if (ok && v >= 0 && v <= AlarmRules::kMaxMinutes)
            return v;
        bad(key, text, ok ? QStringLiteral("van opsega 0..%1").arg(AlarmRules::kMaxMinutes) : QStringLiteral("nije ceo broj"),
            QString::number(def));
        return def;
    }
    bool flag(const QString& key, bool def) {
        if (!ini_.valueExists(AlarmRulesSection(), key))
            ini_.writeBool(AlarmRulesSection(), key, def);
        return ini_.readBool(AlarmRulesSection(), key, def);
    }
    // Bad entries are dropped one by one: taking the whole list as empty would widen the target to
    // every probe. `allBad` tells the caller that entries were there and none of them reads.
    QList<int> probes(const QString& key, bool* allBad) {
        *allBad = false;
        if (!ini_.valueExists(AlarmRulesSection(), key))
            ini_.writeString(AlarmRulesSection(), key, QString());
        const QString text = ini_.readString(AlarmRulesSection(), key, QString()).trimmed();
        // Example: "3, 0, 3, 5" gives 3 and 5. The 0 is dropped and noted, while the repeated 3 is
        // skipped silently. An empty entry, as in "3,,5", does not read as a number and is dropped
        // too.
        QList<int> list;
        if (text.isEmpty())
            return list;
        QStringList dropped;
        for (const QString& part : text.split(QLatin1Char(','))) {
            bool ok = false;
            const int n = part.trimmed().toInt(&ok);
            if (!ok || n < 1 || n > kWoodProbes)
                dropped << part.trimmed();
            else if (!list.contains(n))
                list << n;
        }
        if (dropped.isEmpty())
            return list;
        QStringList kept;
        for (int n : list)
            kept << QString::number(n);
        // No note is made in this case: the caller writes its own, since it also decides what
        // happens to the target.
        if (list.isEmpty())
            *allBad = true;
        else
            note(QStringLiteral("greška - [%1] %2=%3 sonde %4 ne postoje (1..%5), uzeto %6")
                     .arg(AlarmRulesSection(), key, text, dropped.join(QLatin1Char(',')))
                     .arg(kWoodProbes)
                     .arg(kept.join(QLatin1Char(','))));
        return list;
    }
    void note(const QString& line) {
        if (notes_)
            *notes_ << line;
    }

private:
public:
    // The form of every settings reader's line: "greška - [Comm] Retrying=300 van opsega 0..255, uzeto 3".
    void bad(const QString& key, const QString& text, const QString& why, const QString& def) {
        // An empty default means that no limit applies, and the line says so in words instead of
        // ending in nothing.
        note(QStringLiteral("greška - [%1] %2=%3 %4, uzeto %5")
                 .arg(AlarmRulesSection(), key, text, why, def.isEmpty() ? QStringLiteral("bez granice") : def));
    }

private:
    IniFile& ini_;
    QStringList* notes_;
};

// A probe's own limit with its kind's for the side it leaves open: the low one above the high one
// is a contradiction, whichever of them the probe set. The keys that hold the two, for a message.
struct ProbePair {
    std::optional<double> high, low;
    QString highKey, lowKey;
    bool own = false;
    // Needs a limit of the probe's own: a contradiction between the two series limits is handled
    // once for the series and must not be repeated for each probe. Equal limits are allowed.
    bool contradicts() const { return own && high && low && *low > *high; }
};

// Example: with EMCHigh=18 and only EMC3Low=20 set, probe 3 gets high 18 from its series and low
// 20 of its own. That contradicts, and the keys named are EMC3Low and EMCHigh, the two lines the
// operator has to look at.
template <size_t N>
ProbePair probePair(const QString& series, const AlarmLimit& kind, const std::array<std::optional<double>, N>& high,
                    const std::array<std::optional<double>, N>& low, size_t p) {
    const QString base = series + QString::number(p);
    ProbePair r;
    r.own = high[p] || low[p];
    r.high = high[p] ? high[p] : kind.high;
    r.low = low[p] ? low[p] : kind.low;
    r.highKey = (high[p] ? base : series) + QStringLiteral("High");
    r.lowKey = (low[p] ? base : series) + QStringLiteral("Low");
    return r;
}

// Expects the series limits to be final, since each probe's open side is filled from them. Index 0
// is left out because the arrays are indexed by the probe number itself, which starts at 1.
template <size_t N>
void readProbeLimits(RuleReader& rd, const QString& series, const AlarmLimit& kind,
                     std::array<std::optional<double>, N>& high, std::array<std::optional<double>, N>& low) {
    for (size_t p = 1; p < N; ++p) {
        const QString base = series + QString::number(p);
        // Per-probe limits are there only where the operator set one.
        high[p] = rd.number(base + QStringLiteral("High"), std::nullopt, false);
        low[p] = rd.number(base + QStringLiteral("Low"), std::nullopt, false);
        const ProbePair pair = probePair(series, kind, high, low, p);
        if (pair.contradicts()) {
            rd.note(QStringLiteral("greška - [%1] %2=%3 je iznad %4=%5, uzeto bez granica za %6")
                        .arg(AlarmRulesSection(), pair.lowKey, AlarmNumberText(*pair.low), pair.highKey,
                             AlarmNumberText(*pair.high), base));
            // Both of the probe's limits go, even if only one of them caused the conflict.
            // limitFor then falls back to the series limits for this probe. The INI text stays as
            // it was written.
            high[p].reset();
            low[p].reset();
        }
    }
}

// A probe that never had a limit gets no key, so the section does not fill up with empty entries
// for every probe.
template <size_t N>
void writeProbeLimits(IniFile& ini, const QString& series, const std::array<std::optional<double>, N>& high,
                      const std::array<std::optional<double>, N>& low) {
    for (size_t p = 1; p < N; ++p) {
        const QString base = series + QString::number(p);
        for (const auto& [suffix, v] : {std::pair{QStringLiteral("High"), high[p]}, std::pair{QStringLiteral("Low"), low[p]}}) {
            // A limit taken away stays in the file as an empty value, which reads as none.
            if (v || ini.valueExists(AlarmRulesSection(), base + suffix))
                ini.writeString(AlarmRulesSection(), base + suffix, optionalText(v));
        }
    }
}

// The same test as in readProbeLimits, but it only reports. Rules that pass here do not lose their
// probe limits to a contradiction when they are read again.
template <size_t N>
void checkProbeLimits(QStringList& faults, const QString& series, const AlarmLimit& kind,
                      const std::array<std::optional<double>, N>& high, const std::array<std::optional<double>, N>& low) {
    for (size_t p = 1; p < N; ++p) {
        const ProbePair pair = probePair(series, kind, high, low, p);
        if (pair.contradicts())
            faults << QStringLiteral("%1 %2: donja granica (%3) je iznad gornje (%4)")
                          .arg(series)
                          .arg(p)
                          .arg(AlarmNumberText(*pair.low), AlarmNumberText(*pair.high));
    }
}

} // namespace

// Also holds the batch start, which is read and written separately from the rules.
QString AlarmRulesSection() { return QStringLiteral("Alarmi"); }

// The prefix of every key of the series: EMC gives EMCHigh, EMCLow, EMCHyst and EMCHold, and
// EMC3High for a probe. The per-probe calls below spell the same prefixes as literals, so both
// have to change together, and a changed prefix no longer finds the values in existing files.
QString AlarmSeriesKey(AlarmSeries series) {
    switch (series) {
    case AlarmSeries::Emc: return QStringLiteral("EMC");
    case AlarmSeries::Temp: return QStringLiteral("Temp");
    case AlarmSeries::Drvo: return QStringLiteral("Drvo");
    }
    return {};
}

// Each side is replaced on its own. With series limits 8 to 18 and only a high of 20 for probe 3,
// the result for probe 3 is 8 to 20. Hysteresis and hold time come from the series in every case.
AlarmLimit AlarmRules::limitFor(AlarmSeries series, int probe) const {
    AlarmLimit l = kind[size_t(series)];
    const auto pick = [&](const auto& high, const auto& low) {
        // Probe 0, a negative number or one past the array is not an error; it simply gets the
        // series limits.
        if (probe < 1 || size_t(probe) >= high.size())
            return;
        if (high[size_t(probe)])
            l.high = high[size_t(probe)];
        if (low[size_t(probe)])
            l.low = low[size_t(probe)];
    };
    switch (series) {
    case AlarmSeries::Emc: pick(emcHigh, emcLow); break;
    case AlarmSeries::Temp: pick(tempHigh, tempLow); break;
    case AlarmSeries::Drvo: pick(drvoHigh, drvoLow); break;
    }
    return l;
}

// Takes a decimal comma or a point: "12,5" and "12.5" both give 12.5. Thousands separators are not
// understood: "1.234,5" turns into "1.234.5" and is refused, while "1,234" reads as 1.234.
std::optional<double> ParseAlarmNumber(const QString& text) {
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Up to ten significant digits without trailing zeros: 18 gives "18" and 12.5 gives "12.5". The
// point is used whatever the system locale, so ParseAlarmNumber reads the text back.
QString AlarmNumberText(double value) { return QString::number(value, 'g', 10); }

// Replaces the whole of `r` and returns whether the section was there before the call, not whether
// its values were good; rejected values show up only in `notes`. It also changes `ini` by adding
// missing keys, so the caller has to save it if the defaults are to reach the file.
bool ReadAlarmRules(IniFile& ini, AlarmRules& r, QStringList* notes) {
    // Asked before the first read, because reading missing keys creates the section.
    const bool existed = ini.sectionExists(AlarmRulesSection());
    r = AlarmRules{};
    RuleReader rd(ini, notes);
    for (AlarmSeries s : kAllSeries) {
        const QString k = AlarmSeriesKey(s);
        AlarmLimit& l = r.kind[size_t(s)];
        l.high = rd.number(k + QStringLiteral("High"), std::nullopt);
        l.low = rd.number(k + QStringLiteral("Low"), std::nullopt);
        // Neither limit can be told to be the right one, so both are dropped and the series stays
        // without limits until the INI is corrected.
        if (l.high && l.low && *l.low > *l.high) {
            rd.note(QStringLiteral("greška - [%1] %2Low=%3 je iznad %2High=%4, uzeto bez granica za %2")
                        .arg(AlarmRulesSection(), k, AlarmNumberText(*l.low), AlarmNumberText(*l.high)));
            l.high.reset();
            l.low.reset();
        }
        l.hysteresis = rd.positive(k + QStringLiteral("Hyst"), AlarmRules::kDefaultHysteresis);
        l.holdMinutes = rd.minutes(k + QStringLiteral("Hold"), AlarmRules::kDefaultHoldMinutes);
    }
    // Runs after the loop above, so an open side is filled only from series limits that have
    // already passed their own check.
    readProbeLimits(rd, QStringLiteral("EMC"), r.kind[size_t(AlarmSeries::Emc)], r.emcHigh, r.emcLow);
    readProbeLimits(rd, QStringLiteral("Temp"), r.kind[size_t(AlarmSeries::Temp)], r.tempHigh, r.tempLow);
    readProbeLimits(rd, QStringLiteral("Drvo"), r.kind[size_t(AlarmSeries::Drvo)], r.drvoHigh, r.drvoLow);
    r.linkLostMinutes = rd.minutes(kLinkLost, AlarmRules::kDefaultLinkLostMinutes);
    r.probeSilentMinutes = rd.minutes(kProbeSilent, AlarmRules::kDefaultProbeSilentMinutes);
    // A missing key gives the default voltage, while an empty one switches the battery limit off.
    r.batteryVolts = rd.number(kBattery, AlarmRules::kDefaultBatteryVolts);
    // number() accepts any finite value, so the sign is checked here. positive() would not do: it
    // turns an empty key into the default, and the limit could then not be switched off.
    if (r.batteryVolts && *r.batteryVolts < 0) {
        rd.bad(kBattery, AlarmNumberText(*r.batteryVolts), QStringLiteral("je negativno"),
               AlarmNumberText(AlarmRules::kDefaultBatteryVolts));
        r.batteryVolts = AlarmRules::kDefaultBatteryVolts;
    }
    r.moduleState = rd.flag(kModuleState, true);
    r.targetMoisture = rd.number(kTarget, std::nullopt);
    // There is no default target to fall back on, so a value outside the range switches the drying
    // target off. Both 0 and 100 are accepted.
    if (r.targetMoisture && (*r.targetMoisture < 0 || *r.targetMoisture > 100)) {
        rd.note(QStringLiteral("greška - [%1] %2=%3 van opsega 0..100, cilj sušenja isključen")
                    .arg(AlarmRulesSection(), kTarget, AlarmNumberText(*r.targetMoisture)));
        r.targetMoisture.reset();
    }
    bool noProbe = false;
    r.targetProbes = rd.probes(kTargetProbes, &noProbe);
    if (noProbe) {
        // An empty list means every probe: a narrower target the hand spoiled is switched off instead.
        rd.note(QStringLiteral("greška - [%1] %2=%3 nijedna sonda ne postoji (1..%4), cilj sušenja isključen")
                    .arg(AlarmRulesSection(), kTargetProbes, ini.readString(AlarmRulesSection(), kTargetProbes, QString()).trimmed())
                    .arg(kWoodProbes));
        r.targetMoisture.reset();
    }
    r.mailFoldMinutes = rd.minutes(kMailFold, AlarmRules::kDefaultMailFoldMinutes);
    return existed;
}

// Writes the values as they are, without checking them. Anything outside the ranges would be
// stored and then replaced or dropped by the next read, so CheckAlarmRules belongs before this
// call. The batch start in the same section is not touched.
void WriteAlarmRules(IniFile& ini, const AlarmRules& r) {
    const QString sec = AlarmRulesSection();
    for (AlarmSeries s : kAllSeries) {
        const QString k = AlarmSeriesKey(s);
        const AlarmLimit& l = r.kind[size_t(s)];
        // An open limit is written as an empty value, which the reader takes as none.
        ini.writeString(sec, k + QStringLiteral("High"), optionalText(l.high));
        ini.writeString(sec, k + QStringLiteral("Low"), optionalText(l.low));
        ini.writeString(sec, k + QStringLiteral("Hyst"), AlarmNumberText(l.hysteresis));
        ini.writeInteger(sec, k + QStringLiteral("Hold"), l.holdMinutes);
    }
    writeProbeLimits(ini, QStringLiteral("EMC"), r.emcHigh, r.emcLow);
    writeProbeLimits(ini, QStringLiteral("Temp"), r.tempHigh, r.tempLow);
    writeProbeLimits(ini, QStringLiteral("Drvo"), r.drvoHigh, r.drvoLow);
    ini.writeInteger(sec, kLinkLost, r.linkLostMinutes);
    ini.writeInteger(sec, kProbeSilent, r.probeSilentMinutes);
    // The empty value matters here: if the key were left out, the next read would bring the
    // default voltage back and turn the limit on again.
    ini.writeString(sec, kBattery, optionalText(r.batteryVolts));
    ini.writeBool(sec, kModuleState, r.moduleState);
    ini.writeString(sec, kTarget, optionalText(r.targetMoisture));
    QStringList probes;
    for (int p : r.targetProbes)
        probes << QString::number(p);
    // Probes 3 and 5 give "3,5". An empty list gives an empty value, which reads back as every
    // probe.
    ini.writeString(sec, kTargetProbes, probes.join(QLatin1Char(',')));
    ini.writeInteger(sec, kMailFold, r.mailFoldMinutes);
}

// An invalid QDateTime means that no start is set, and comes back both for an empty value and for
// text that does not match the format. In the second case a note is added and the INI keeps the
// text.
QDateTime ReadBatchStart(IniFile& ini, QStringList* notes) {
    if (!ini.valueExists(AlarmRulesSection(), kBatchStart))
        ini.writeString(AlarmRulesSection(), kBatchStart, QString());
    const QString text = ini.readString(AlarmRulesSection(), kBatchStart, QString()).trimmed();
    if (text.isEmpty())
        return {};
    // The format carries no time zone, so the result is in local time.
    const QDateTime t = QDateTime::fromString(text, kBatchStartFormat);
    if (t.isValid())
        return t;
    if (notes)
        *notes << QStringLiteral("Alarmi: %1=\"%2\" nije ispravno, uzeto \"\"").arg(kBatchStart, text);
    return {};
}

// An invalid start is stored as an empty value, which ReadBatchStart gives back as invalid.
// Milliseconds are lost, as the format ends at the seconds.
void WriteBatchStart(IniFile& ini, const QDateTime& start) {
    ini.writeString(AlarmRulesSection(), kBatchStart, start.isValid() ? start.toString(kBatchStartFormat) : QString());
}

// Collects every fault instead of stopping at the first, so the operator sees them together; an
// empty list means the rules can be written. It changes nothing in `r`, unlike the reader, which
// replaces bad values.
QStringList CheckAlarmRules(const AlarmRules& r) {
    QStringList faults;
    for (AlarmSeries s : kAllSeries) {
        const QString k = AlarmSeriesKey(s);
        const AlarmLimit& l = r.kind[size_t(s)];
        // A series with only one of the two limits, or with both equal, passes.
        if (l.high && l.low && *l.low > *l.high)
            faults << QStringLiteral("%1: donja granica (%2) je iznad gornje (%3)")
                          .arg(k, AlarmNumberText(*l.low), AlarmNumberText(*l.high));
        if (l.hysteresis < 0)
            faults << QStringLiteral("%1: histerezis ne može biti negativan").arg(k);
        // The same range as RuleReader::minutes, both ends included; a longer time would come back
        // from the file as the default.
        if (l.holdMinutes < 0 || l.holdMinutes > AlarmRules::kMaxMinutes)
            faults << QStringLiteral("%1: vreme zadržavanja mora biti od 0 do %2 min").arg(k).arg(AlarmRules::kMaxMinutes);
    }
    checkProbeLimits(faults, QStringLiteral("EMC"), r.kind[size_t(AlarmSeries::Emc)], r.emcHigh, r.emcLow);
    checkProbeLimits(faults, QStringLiteral("Temp"), r.kind[size_t(AlarmSeries::Temp)], r.tempHigh, r.tempLow);
    checkProbeLimits(faults, QStringLiteral("Drvo"), r.kind[size_t(AlarmSeries::Drvo)], r.drvoHigh, r.drvoLow);
    const auto minutes = [&](int v, const QString& what) {
        if (v < 0 || v > AlarmRules::kMaxMinutes)
            faults << QStringLiteral("%1 mora biti od 0 do %2 min").arg(what).arg(AlarmRules::kMaxMinutes);
    };
    minutes(r.linkLostMinutes, QStringLiteral("Prekid veze"));
    minutes(r.probeSilentMinutes, QStringLiteral("Sonda se ne javlja"));
    minutes(r.mailFoldMinutes, QStringLiteral("Razmak alarmnih meilova"));
    if (r.batteryVolts && *r.batteryVolts < 0)
        faults << QStringLiteral("Baterija: napon ne može biti negativan");
    if (r.targetMoisture && (*r.targetMoisture < 0 || *r.targetMoisture > 100))
        faults << QStringLiteral("Ciljna vlaga mora biti od 0 do 100 %");
    // Each wrong number gets its own line. An empty list passes, since it stands for all probes.
    for (int p : r.targetProbes)
        if (p < 1 || p > kWoodProbes)
            faults << QStringLiteral("Sonda za cilj %1 ne postoji (Drvo 1 do Drvo %2)").arg(p).arg(kWoodProbes);
    return faults;
}

} // namespace tev
