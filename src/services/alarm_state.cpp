#include "alarm_state.h"

#include "base/ini_file.h"

#include <cmath>

namespace tev {

namespace {

const QString kStateAlarm = QStringLiteral("Alarm_");
QString stateTime(const QDateTime& t) { return t.toString(Qt::ISODateWithMs); }
QDateTime stateTimeOf(const QString& text) { return QDateTime::fromString(text, Qt::ISODateWithMs); }

// Absent is none; present, it must be a finite number ("nan" and "inf" read as numbers).
bool stateNumber(const IniFile& ini, const QString& sec, const QString& key, std::optional<double>* out) {
    const std::optional<QString> text = ini.value(sec, key);
    if (!text)
        return true;
    bool ok = false;
    const double v = text->toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

} // namespace

void WriteAlarmState(IniFile& ini, const QList<OpenAlarm>& open) {
    int n = 1;
    for (const OpenAlarm& a : open) {
        const QString sec = kStateAlarm + QString::number(n++);
        ini.writeString(sec, QStringLiteral("Rule"), a.raised.rule);
        ini.writeString(sec, QStringLiteral("Source"), a.raised.source);
        ini.writeString(sec, QStringLiteral("RaisedAt"), stateTime(a.raised.raisedAt));
        if (a.raised.value)
            ini.writeString(sec, QStringLiteral("Value"), QString::number(*a.raised.value, 'g', 10));
        if (a.raised.limit)
            ini.writeString(sec, QStringLiteral("Limit"), QString::number(*a.raised.limit, 'g', 10));
        ini.writeString(sec, QStringLiteral("Text"), a.raised.text);
        ini.writeBool(sec, QStringLiteral("Acknowledged"), a.acknowledged);
        if (a.acknowledged) {
            ini.writeString(sec, QStringLiteral("By"), a.by);
            ini.writeString(sec, QStringLiteral("AcknowledgedAt"), stateTime(a.acknowledgedAt));
        }
    }
}

QList<OpenAlarm> ReadAlarmState(const IniFile& ini, const QString& name, QStringList* notes) {
    QList<OpenAlarm> open;
    for (const QString& sec : ini.sections()) {
        if (!sec.startsWith(kStateAlarm, Qt::CaseInsensitive))
            continue;
        OpenAlarm a;
        a.raised.kind = AlarmChange::Kind::Raised;
        a.raised.rule = ini.readString(sec, QStringLiteral("Rule"), QString());
        a.raised.source = ini.readString(sec, QStringLiteral("Source"), QString());
        a.raised.raisedAt = stateTimeOf(ini.readString(sec, QStringLiteral("RaisedAt"), QString()));
        a.raised.at = a.raised.raisedAt;
        const bool numbers = stateNumber(ini, sec, QStringLiteral("Value"), &a.raised.value) &&
                             stateNumber(ini, sec, QStringLiteral("Limit"), &a.raised.limit);
        a.raised.text = ini.readString(sec, QStringLiteral("Text"), QString());
        a.acknowledged = ini.readBool(sec, QStringLiteral("Acknowledged"), false);
        if (a.acknowledged) {
            a.by = ini.readString(sec, QStringLiteral("By"), QString());
            a.acknowledgedAt = stateTimeOf(ini.readString(sec, QStringLiteral("AcknowledgedAt"), QString()));
        }
        if (a.raised.rule.isEmpty() || a.raised.source.isEmpty() || !a.raised.raisedAt.isValid() || !numbers) {
            if (notes)
                *notes << QStringLiteral("greška - ") + name + QStringLiteral(" [") + sec + QStringLiteral("] nije potpun, izostavljen");
            continue;
        }
        open << a;
    }
    return open;
}

} // namespace tev
