#include "alarm_engine.h"

#include <cmath>
#include <limits>

namespace tev {

namespace {

QString unitOf(AlarmSeries s) { return s == AlarmSeries::Temp ? QStringLiteral("°C") : QStringLiteral("%"); }
QString nameOf(AlarmSeries s) {
    switch (s) {
    case AlarmSeries::Emc: return QStringLiteral("EMC");
    case AlarmSeries::Temp: return QStringLiteral("temperatura");
    case AlarmSeries::Drvo: return QStringLiteral("vlaga drveta");
    }
    return {};
}
QString num(double v) { return QString::number(v, 'f', 1); }

constexpr qint64 kMsPerMinute = 60 * 1000;

// An invalid `since` never counts as held. The end is inclusive, so 5 minutes are reached at
// 300000 ms, and 0 minutes at once.
bool heldFor(const QDateTime& since, const QDateTime& at, int minutes) {
    return since.isValid() && since.msecsTo(at) >= qint64(minutes) * kMsPerMinute;
}

} // namespace

namespace alarm_rule {
QString high(AlarmSeries series) { return QStringLiteral("high.") + AlarmSeriesKey(series).toLower(); }
QString low(AlarmSeries series) { return QStringLiteral("low.") + AlarmSeriesKey(series).toLower(); }
} // namespace alarm_rule

// Slots 5 to 14 are renumbered from 1: slot 5 is "Drvo 1" and slot 14 "Drvo 10".
QString ProbeName(int slot) {
    return slot <= kAirProbeSlots ? QStringLiteral("T/EMC ") + QString::number(slot)
                                  : QStringLiteral("Drvo ") + QString::number(slot - kAirProbeSlots);
}

AlarmEngine::AlarmEngine(QObject* parent) : QObject(parent) {
    // NaN stands for "no reading". The zeros of the member's initializer would pass for perfectly
    // dry wood and could report the target as reached.
    wood_.fill(std::numeric_limits<double>::quiet_NaN());
}

// The control character keeps the two parts apart, so different pairs of rule and source don't run
// together into the same key.
QString AlarmEngine::key(const QString& rule, const QString& source) { return rule + QChar(0x1f) + source; }

bool AlarmEngine::hasUnacknowledged() const {
    for (const OpenAlarm& a : open_)
        if (!a.acknowledged)
            return true;
    return false;
}

void AlarmEngine::publish(const AlarmChange& change) {
    // Stored before the signal, so a receiver that looks at changes() already finds this change
    // there.
    changes_ << change;
    if (changes_.size() > kKeptChanges)
        changes_.removeFirst();
    emit alarmChanged(change);
}

void AlarmEngine::raise(const QString& rule, const QString& source, const QString& text, const QDateTime& at,
                        std::optional<double> value, std::optional<double> limit) {
    const QString k = key(rule, source);
    // An open alarm stays as it was raised, acknowledged or not, with its first time, value and
    // text. The checks rely on this when they raise the same alarm on every pass.
    if (open_.contains(k))
        return;
    AlarmChange c;
    c.kind = AlarmChange::Kind::Raised;
    c.rule = rule;
    c.source = source;
    c.at = at;
    c.raisedAt = at;
    c.value = value;
    c.limit = limit;
    c.text = text;
    // Inserted before publishing, so that receivers asking for the open alarms see this one.
    open_.insert(k, OpenAlarm{c});
    publish(c);
}

// Starts the round and the moistures afresh. Open alarms, running hold times and the times the
// probes were last heard stay.
void AlarmEngine::scanStarted() {
    wood_.fill(std::numeric_limits<double>::quiet_NaN());
    firstSlot_ = lastSlot_ = wraps_ = 0;
    fullRound_ = false;
}

// Goes past publish, so nothing is signalled or added to changes(). Entries without a rule are
// skipped, and one with the same key as an open alarm replaces it.
void AlarmEngine::restore(const QList<OpenAlarm>& open) {
    for (const OpenAlarm& a : open)
        if (!a.raised.rule.isEmpty())
            open_.insert(key(a.raised.rule, a.raised.source), a);
}

void AlarmEngine::clear(const QString& rule, const QString& source, const QString& text, const QDateTime& at,
                        std::optional<double> value, std::optional<double> limit) {
    const auto it = open_.find(key(rule, source));
    if (it == open_.end())
        return;
    // Starts from the raising change, so that rule, source and raisedAt carry over. `value` is
    // replaced even when none is given, while the limit then stays the one of the raising.
    AlarmChange c = it->raised;
    c.kind = AlarmChange::Kind::Cleared;
    c.at = at;
    c.value = value;
    // The limit it was judged against now, as its text says: the operator may have moved it.
    if (limit)
        c.limit = limit;
    c.text = text;
    // Nobody clears it: the condition went away. Who saw it is in its "potvrđen" line.
    c.by.clear();
    open_.erase(it);
    publish(c);
}

bool AlarmEngine::acknowledge(const QString& rule, const QString& source, const QString& by, const QDateTime& at) {
    const auto it = open_.find(key(rule, source));
    if (it == open_.end() || it->acknowledged)
        return false;
    it->acknowledged = true;
    it->by = by;
    it->acknowledgedAt = at;
    AlarmChange c = it->raised;
    c.kind = AlarmChange::Kind::Acknowledged;
    c.at = at;
    c.by = by;
    publish(c);
    // A change of the module's state is news, not a condition: seen is done.
    if (rule == alarm_rule::moduleState())
        clear(rule, source, QStringLiteral("Modul: promena stanja potvrđena"), at);
    return true;
}

// `past` and `inside` can both be false, in the band between limit and hysteresis. With an upper
// limit of 12.0 and a hysteresis of 0.5, 12.1 is past, 11.5 is inside and 11.8 is neither: it ends
// a running hold time but leaves an open alarm open.
void AlarmEngine::checkLimit(const QString& rule, const QString& source, bool past, bool inside, double value,
                             double limit, int holdMinutes, const QString& raiseText, const QString& clearText,
                             const QDateTime& at) {
    const QString k = key(rule, source);
    if (!past) {
        pending_.remove(k);
        if (inside)
            clear(rule, source, clearText, at, value, limit);
        return;
    }
    if (open_.contains(k))
        return;
    // Creates the entry on the first value past the limit, with an invalid time that the next
    // lines fill. Later values find the first time: past since 10:00 with a hold of 10 minutes,
    // the first reading at or after 10:10 raises. A hold of 0 raises in the same call.
    Pending& p = pending_[k];
    if (!p.since.isValid())
        p.since = at;
    if (heldFor(p.since, at, holdMinutes)) {
        pending_.remove(k);
        raise(rule, source, raiseText, at, value, limit);
    }
}

void AlarmEngine::reading(int slot, const TSlotReading& r, const QDateTime& at) {
    if (slot < 1 || slot > kProbeSlots)
        return;
    const QString source = ProbeName(slot);
    // The scan goes round the slots in order from wherever it started: the round is full when
    // that first slot comes again, or (should it have left the scan) after the order wrapped twice.
    if (firstSlot_ == 0)
        firstSlot_ = slot;
    else if (slot == firstSlot_)
        fullRound_ = true;
    if (lastSlot_ != 0 && slot <= lastSlot_ && ++wraps_ >= 2)
        fullRound_ = true;
    lastSlot_ = slot;
    if (r.Answered()) {
        lastHeardMs_[size_t(slot)] = at.toMSecsSinceEpoch();
        clear(alarm_rule::probeSilent(), source, source + QStringLiteral(": sonda se ponovo javlja"), at);
    }
    const bool air = slot <= kAirProbeSlots;
    const int probe = air ? slot : slot - kAirProbeSlots;
    struct Watched {
        AlarmSeries series;
        bool good;
        int16_t tenths;
    };
    std::vector<Watched> watched;
    const bool good1 = r.IsGood(1);
    const bool good2 = r.IsGood(2);
    if (air) {
        watched.push_back({AlarmSeries::Emc, good1, r.Value1});
        watched.push_back({AlarmSeries::Temp, good2, r.Value2});
    } else {
        watched.push_back({AlarmSeries::Drvo, good1, r.Value1});
        wood_[size_t(probe)] = good1 ? r.Value1 / 10.0 : std::numeric_limits<double>::quiet_NaN();
    }
    for (const Watched& w : watched) {
        const AlarmLimit l = rules_.limitFor(w.series, probe);
        const QString hi = alarm_rule::high(w.series);
        const QString lo = alarm_rule::low(w.series);
        if (!w.good) {
            // Nothing to judge: the hold starts again with the next good value.
            pending_.remove(key(hi, source));
            pending_.remove(key(lo, source));
            continue;
        }
        const double v = w.tenths / 10.0;
        const QString unit = unitOf(w.series);
        if (l.high)
            checkLimit(hi, source, v > *l.high, v <= *l.high - l.hysteresis, v, *l.high, l.holdMinutes,
                       QStringLiteral("%1: %2 %3 %4 iznad granice %5 %4").arg(source, nameOf(w.series), num(v), unit, num(*l.high)),
                       QStringLiteral("%1: %2 %3 %4 ponovo ispod granice %5 %4").arg(source, nameOf(w.series), num(v), unit, num(*l.high)),
                       at);
        else
            clear(hi, source, QStringLiteral("%1: gornja granica uklonjena").arg(source), at, v);
        if (l.low)
            checkLimit(lo, source, v < *l.low, v >= *l.low + l.hysteresis, v, *l.low, l.holdMinutes,
                       QStringLiteral("%1: %2 %3 %4 ispod granice %5 %4").arg(source, nameOf(w.series), num(v), unit, num(*l.low)),
                       QStringLiteral("%1: %2 %3 %4 ponovo iznad granice %5 %4").arg(source, nameOf(w.series), num(v), unit, num(*l.low)),
                       at);
        else
            clear(lo, source, QStringLiteral("%1: donja granica uklonjena").arg(source), at, v);
    }
    // Battery: the RF module's probes only, with a voltage reported.
    if (r.Answered() && r.Battery > 0) {
        const double volts = r.Battery / 10.0;
        if (rules_.batteryVolts && volts < *rules_.batteryVolts)
            raise(alarm_rule::batteryLow(), source,
                  QStringLiteral("%1: baterija %2 V ispod %3 V").arg(source, num(volts), num(*rules_.batteryVolts)), at, volts,
                  *rules_.batteryVolts);
        else if (!rules_.batteryVolts || volts >= *rules_.batteryVolts + kBatteryHysteresisV)
            clear(alarm_rule::batteryLow(), source, QStringLiteral("%1: baterija ponovo %2 V").arg(source, num(volts)), at, volts);
    }
    if (!air)
        checkTarget(at);
}

void AlarmEngine::checkTarget(const QDateTime& at) {
    const QString source = QStringLiteral("Drvo");
    if (!rules_.targetMoisture) {
        clear(alarm_rule::targetReached(), source, QStringLiteral("Cilj sušenja uklonjen"), at);
        return;
    }
    const double target = *rules_.targetMoisture;
    QList<int> probes = rules_.targetProbes;
    // Until every probe of the scan was read once, "all probes with a reading" is only the first
    // few of them: no verdict from a part of the wood.
    if (probes.isEmpty() && !fullRound_)
        return;
    // With no probes selected, those without a good value are left out here; a selected one
    // without a value stops the verdict further down.
    if (probes.isEmpty())
        for (int p = 1; p <= kWoodProbes; ++p)
            if (!std::isnan(wood_[size_t(p)]))
                probes << p;
    if (probes.isEmpty())
        return;
    // The wettest probe decides. For a target of 10.0 with a hysteresis of 0.5, values of 9.8 and
    // 10.4 don't reach it, but an alarm already open stays until the wettest is above 10.5.
    double wettest = -std::numeric_limits<double>::infinity();
    for (int p : probes) {
        const double v = wood_[size_t(p)];
        if (std::isnan(v))
            return;  // a selected probe without a reading: no verdict either way
        wettest = std::max(wettest, v);
    }
    const double hyst = rules_.kind[size_t(AlarmSeries::Drvo)].hysteresis;
    QString which = QStringLiteral("sve sonde drveta");
    // Asks the rules and not `probes`, which by now is filled in either case.
    if (!rules_.targetProbes.isEmpty()) {
        QStringList names;
        for (int p : rules_.targetProbes)
            names << ProbeName(kAirProbeSlots + p);
        which = names.join(QStringLiteral(", "));
    }
    if (wettest <= target)
        raise(alarm_rule::targetReached(), source,
              QStringLiteral("Cilj sušenja dostignut: %1 na ili ispod %2 % (najviše %3 %)").arg(which, num(target), num(wettest)),
              at, wettest, target);
    else if (wettest > target + hyst)
        clear(alarm_rule::targetReached(), source,
              QStringLiteral("Cilj sušenja više nije dostignut: %1 (najviše %2 %)").arg(which, num(wettest)), at, wettest, target);
}

void AlarmEngine::linkState(bool scanning, bool healthy, const QDateTime& at) {
    const QString source = QStringLiteral("veza");
    // A stopped scan ends the link alarm just as a good link does; only the text differs.
    // Otherwise the first bad tick sets the start time and later ones leave it alone.
    if (!scanning || healthy) {
        linkLostSince_ = QDateTime();
        clear(alarm_rule::linkLost(), source,
              scanning ? QStringLiteral("Veza sa modulom ponovo uspostavljena") : QStringLiteral("Skeniranje zaustavljeno"), at);
    } else if (!linkLostSince_.isValid()) {
        linkLostSince_ = at;
    }
    linkWatched_ = scanning && healthy;
    if (!linkWatched_) {
        // Silence while the link is down is the link's alarm, not the probes'.
        const qint64 atMs = at.toMSecsSinceEpoch();
        // Moves the times along while the link is not watched. A probe last heard at 10:00, with
        // the link down from 10:01 to 10:30, is counted as silent from about 10:30. Probes never
        // heard stay empty.
        for (std::optional<qint64>& t : lastHeardMs_)
            if (t)
                t = atMs;
    }
    if (linkLostSince_.isValid() && rules_.linkLostMinutes > 0 && heldFor(linkLostSince_, at, rules_.linkLostMinutes))
        raise(alarm_rule::linkLost(), source,
              QStringLiteral("Veza sa modulom prekinuta duže od %1 min").arg(rules_.linkLostMinutes), at);
}

void AlarmEngine::moduleState(const QString& state, const QDateTime& at) {
    if (state == moduleState_)
        return;
    const QString before = moduleState_;
    // Remembered even when the rule is off, so that switching it on later compares with the latest
    // state and not an old one. The first state known is only stored.
    moduleState_ = state;
    if (before.isEmpty() || !rules_.moduleState)
        return;
    const QString source = QStringLiteral("modul");
    const QString text = QStringLiteral("Modul: stanje \"%1\" -> \"%2\"").arg(before, state);
    const auto it = open_.find(key(alarm_rule::moduleState(), source));
    if (it != open_.end() && !it->acknowledged) {
        // Still unseen: the operator sees the latest change in the same alarm.
        it->raised.text = text;
        return;
    }
    // An acknowledged alarm can still be open, for instance after restore. It has to go first, or
    // raise would find its key taken and drop the new change.
    if (it != open_.end())
        clear(alarm_rule::moduleState(), source, QStringLiteral("Modul: novo stanje"), at);
    raise(alarm_rule::moduleState(), source, text, at);
}

void AlarmEngine::tick(const QDateTime& now) {
    if (!linkWatched_ || rules_.probeSilentMinutes <= 0)
        return;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (int slot = 1; slot <= kProbeSlots; ++slot) {
        // A probe not heard since the engine was created has no time here and raises nothing. The
        // alarm ends in reading(), when the probe answers again.
        const std::optional<qint64>& heard = lastHeardMs_[size_t(slot)];
        if (heard && nowMs - *heard >= qint64(rules_.probeSilentMinutes) * kMsPerMinute)
            raise(alarm_rule::probeSilent(), ProbeName(slot),
                  QStringLiteral("%1: sonda se ne javlja duže od %2 min").arg(ProbeName(slot)).arg(rules_.probeSilentMinutes), now);
    }
}

} // namespace tev
