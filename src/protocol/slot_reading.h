#pragma once

#include "protocol/sensor_store.h"

#include <QString>
#include <QStringList>

#include <array>

namespace tev {

// The converted reading of one probe slot, in tenths.
struct TSlotReading {
    int32_t Status = 0;  // 0 none, 1 ok, 2 out
    int16_t Value1 = 0;
    bool Value1Ready = false;
    bool Value1Error = false;
    int16_t Value2 = 0;
    bool Value2Ready = false;
    bool Value2Error = false;
    uint16_t Battery = 0;
    int16_t Rssi = 0;
};

// Readings[1..14]; index 0 is unused.
using SlotReadings = std::array<TSlotReading, kProbeSlots + 1>;

// Probe slots 1..4 are the air probes (EMC and temperature), 5..14 the wood probes.
constexpr int kAirProbeSlots = 4;

// What the module's values of probe slot `slot` mean in tenths. The RF module's air probes report
// temperature first and EMC second, swapped here so that value 1 is always the moisture; its wood
// probes take their own temperature. The 08 module's wood inputs take `compensationTenths`.
TSlotReading ConvertReading(int slot, const TSensorValues& values, const TSensorState& state,
                            uint8_t probeKind, bool rfModule, int16_t compensationTenths);

// Value 1 or 2 of a reading as the measurement grid shows it: the number with one decimal in the
// user's locale, "err", "wait", "out", or nothing for a slot without a reading.
QString ReadingValueText(const TSlotReading& reading, int which);
// The 18 value texts in the order of the archive and the report: E1, T1 … E4, T4, D1 … D10.
QStringList ReadingValueTexts(const SlotReadings& readings);

} // namespace tev
