#pragma once

#include "protocol/sensor_store.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace tev {

// What the module says of a probe slot's values: no probe there, the probe answered, or it is out
// of reach (no answer). The numbers are the module's own (its value state byte).
enum class ReadingStatus : int32_t { None = 0, Ok = 1, Out = 2 };
// The module's value state as a status; a value it does not define is no reading.
ReadingStatus ReadingStatusOf(int32_t valueState);
// "none", "ok", "out": how the web and the plant link name it.
const char* ReadingStatusName(ReadingStatus status);

// The converted reading of one probe slot, in tenths.
struct TSlotReading {
    ReadingStatus Status = ReadingStatus::None;
    int16_t Value1 = 0;
    bool Value1Ready = false;
    bool Value1Error = false;
    int16_t Value2 = 0;
    bool Value2Ready = false;
    bool Value2Error = false;
    uint16_t Battery = 0;
    int16_t Rssi = 0;

    // The probe answered this time.
    bool Answered() const { return Status == ReadingStatus::Ok; }
    // The slot holds a probe, answering or out of reach.
    bool HoldsProbe() const { return Status != ReadingStatus::None; }
    // Value 1 or 2 is a measurement: the probe answered, the value is ready and not in error.
    bool IsGood(int which) const {
        return Answered() && (which == 1 ? Value1Ready && !Value1Error : Value2Ready && !Value2Error);
    }
    // Value 1 (EMC or wood moisture, %) or 2 (°C) of a good reading, else nothing.
    std::optional<double> GoodValue(int which) const {
        if (!IsGood(which))
            return std::nullopt;
        return (which == 1 ? Value1 : Value2) / 10.0;
    }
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
