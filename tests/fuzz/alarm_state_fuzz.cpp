// The open alarms a start takes back from AlarmState_<channel>.ini: any text gives alarms with a
// rule, a source, a time and finite numbers, which written and read again come back the same, and
// which the engine takes back and judges without harm.
#include "base/ini_file.h"
#include "services/alarm_engine.h"
#include "services/alarm_state.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

bool Same(const tev::OpenAlarm& a, const tev::OpenAlarm& b) {
    return a.raised.rule == b.raised.rule && a.raised.source == b.raised.source &&
           a.raised.raisedAt == b.raised.raisedAt && a.raised.value.has_value() == b.raised.value.has_value() &&
           a.raised.limit.has_value() == b.raised.limit.has_value() && a.acknowledged == b.acknowledged &&
           (!a.acknowledged || a.acknowledgedAt.isValid() == b.acknowledgedAt.isValid());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tev::IniFile ini{QString()};
    ini.parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    QStringList notes;
    const QList<tev::OpenAlarm> open = tev::ReadAlarmState(ini, QStringLiteral("AlarmState_1.ini"), &notes);
    for (const tev::OpenAlarm& a : open) {
        if (a.raised.rule.isEmpty() || a.raised.source.isEmpty() || !a.raised.raisedAt.isValid())
            __builtin_trap();
        if ((a.raised.value && !std::isfinite(*a.raised.value)) || (a.raised.limit && !std::isfinite(*a.raised.limit)))
            __builtin_trap();
    }
    // What is written reads back as many alarms; a text the file cannot hold as it is (a line
    // break in a value) is changed once, and from then on comes back the same.
    const auto roundTrip = [](const QList<tev::OpenAlarm>& alarms) {
        tev::IniFile written{QString()};
        tev::WriteAlarmState(written, alarms);
        tev::IniFile again{QString()};
        again.parse(written.serialize());
        return tev::ReadAlarmState(again, QStringLiteral("AlarmState_1.ini"), nullptr);
    };
    const QList<tev::OpenAlarm> back = roundTrip(open);
    const QList<tev::OpenAlarm> twice = roundTrip(back);
    if (back.size() != open.size() || twice.size() != back.size())
        __builtin_trap();
    for (qsizetype i = 0; i < back.size(); ++i)
        if (!Same(back[i], twice[i]) || back[i].raised.raisedAt != open[i].raised.raisedAt)
            __builtin_trap();
    tev::AlarmEngine engine;
    engine.restore(open);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    engine.tick(now);
    engine.linkState(true, true, now);
    for (const tev::OpenAlarm& a : engine.openAlarms())
        engine.acknowledge(a.raised.rule, a.raised.source, QStringLiteral("fuzz"), now);
    return 0;
}
