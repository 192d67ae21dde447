#include "slot_reading.h"

#include "base/number_text.h"

namespace tev {

ReadingStatus ReadingStatusOf(int32_t valueState) {
    switch (valueState) {
    case int32_t(ReadingStatus::Ok): return ReadingStatus::Ok;
    case int32_t(ReadingStatus::Out): return ReadingStatus::Out;
    default: return ReadingStatus::None;
    }
}

const char* ReadingStatusName(ReadingStatus status) {
    switch (status) {
    case ReadingStatus::Ok: return "ok";
    case ReadingStatus::Out: return "out";
    case ReadingStatus::None: break;
    }
    return "none";
}

TSlotReading ConvertReading(int slot, const TSensorValues& v, const TSensorState& s, uint8_t probeKind,
                            bool rfModule, int16_t compensationTenths) {
    TSlotReading r;
    r.Status = ReadingStatusOf(v.ValState);
    r.Value1 = v.Val1;
    r.Value1Ready = v.Val1Ready;
    r.Value1Error = v.Val1Error;
    r.Value2 = v.Val2;
    r.Value2Ready = v.Val2Ready;
    r.Value2Error = v.Val2Error;
    if (rfModule) {
        if (probeKind == 0)
            r.Status = ReadingStatus::None;
        if (slot <= kAirProbeSlots) {
            // Air probe: EMC under "%", temperature under "°C".
            r.Value1 = int16_t(RoundHalfEven(v.Val2 / 10.0));
            r.Value2 = int16_t(RoundHalfEven(v.Val1 / 10.0));
            r.Value1Ready = v.Val2Ready;
            r.Value1Error = v.Val2Error;
            r.Value2Ready = v.Val1Ready;
            r.Value2Error = v.Val1Error;
        } else {
            r.Value1 = int16_t(RoundHalfEven(v.Val1 / 10.0));
            r.Value2 = int16_t(s.Temp * 10);
            r.Value2Ready = true;
            r.Value2Error = false;
        }
        r.Battery = uint16_t(RoundHalfEven(s.Bat / 100.0));
        r.Rssi = s.Rssi;
    } else if (slot > kAirProbeSlots) {
        r.Value2 = compensationTenths;
        r.Value2Ready = true;
        r.Value2Error = false;
    }
    return r;
}

QString ReadingValueText(const TSlotReading& r, int which) {
    const bool ready = which == 1 ? r.Value1Ready : r.Value2Ready;
    const bool error = which == 1 ? r.Value1Error : r.Value2Error;
    const int16_t value = which == 1 ? r.Value1 : r.Value2;
    if (r.Status == ReadingStatus::Ok) {
        if (ready)
            return error ? QStringLiteral("err") : FormatNumber("%4.1f", value / 10.0);
        return error ? QStringLiteral("err") : QStringLiteral("wait");
    }
    if (r.Status == ReadingStatus::Out)
        return QStringLiteral("out");
    return QString();
}

// Order is fixed: two texts for each air probe, then one for each remaining probe slot. Empty
// texts are added too, so a text's position does not depend on the readings.
QStringList ReadingValueTexts(const SlotReadings& readings) {
    QStringList v;
    for (int slot = 1; slot <= kAirProbeSlots; ++slot)
        v << ReadingValueText(readings[size_t(slot)], 1) << ReadingValueText(readings[size_t(slot)], 2);
    for (int slot = kAirProbeSlots + 1; slot <= kProbeSlots; ++slot)
        v << ReadingValueText(readings[size_t(slot)], 1);
    return v;
}

} // namespace tev
